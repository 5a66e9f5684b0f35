import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { KEY_MASK, forgetSecretsForTests, rememberSecret } from '../lib/secretMask';
import { startRealHost, type RealHost } from '../test/realHost';
import { ConversationAssembly, writeInPieces } from './conversationPieces';
import { conversationStorage, storableMessages } from './storage';
import { loopTurns } from '../test/loopTurns';

const assemble = (...pieces: unknown[]) => {
  const a = new ConversationAssembly();
  for (const p of pieces) a.take(p);
  return a.finish();
};

describe('assembling the pieces', () => {
  it('joins slices cut anywhere, between the halves of a surrogate pair too', () => {
    const entry = {
      id: 'a',
      content: '',
      card: { kind: 'patch', data: { ops: [{ content: '' }, { content: 'kept' }] } },
    };
    const out = assemble(
      [{ entry, long: [['content'], ['card', 'data', 'ops', 0, 'content']] }, { text: 'smile \ud83d' }],
      [
        { text: '\ude00 end', last: true },
        { text: '', last: true },
      ],
      [{ entry: { id: 'b', content: 'next' } }, { entry: null }],
    );
    expect(out).toStrictEqual([
      {
        id: 'a',
        content: 'smile \ud83d\ude00 end',
        card: { kind: 'patch', data: { ops: [{ content: '' }, { content: 'kept' }] } },
      },
      { id: 'b', content: 'next' },
      null,
    ]);
  });

  it('puts a text under a "__proto__" key as a member, not as the prototype', () => {
    const entry = JSON.parse('{"__proto__": "", "id": "p"}') as unknown;
    const [out] = assemble([
      { entry, long: [['__proto__']] },
      { text: 'x', last: true },
    ]) as Record<string, unknown>[];
    expect(Object.getOwnPropertyDescriptor(out, '__proto__')?.value).toBe('x');
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
  });

  it('a long text may be an entry itself', () => {
    expect(assemble([{ entry: '', long: [[]] }, { text: 'ab' }, { text: 'c', last: true }])).toStrictEqual(['abc']);
  });

  it.each<[string, unknown[]]>([
    ['a piece that is not a list', [{ entry: 1 }]],
    ['a step that is not an object', [[5]]],
    ['a slice before any entry', [[{ text: 'x', last: true }]]],
    ['an entry before the last one is whole', [[{ entry: { c: '' }, long: [['c']] }, { entry: 2 }]]],
    ['the end inside an entry', [[{ entry: { c: '' }, long: [['c']] }, { text: 'half' }]]],
    [
      'a path to nowhere',
      [
        [
          { entry: { c: '' }, long: [['d']] },
          { text: 'x', last: true },
        ],
      ],
    ],
    [
      'a path through the prototype',
      [
        [
          { entry: { c: '' }, long: [['constructor', 'name']] },
          { text: 'x', last: true },
        ],
      ],
    ],
    [
      'a path to a value that is not a text',
      [
        [
          { entry: { c: 5 }, long: [['c']] },
          { text: 'x', last: true },
        ],
      ],
    ],
    ['a path that is not a list of keys', [[{ entry: { c: '' }, long: [[{}]] }]]],
    ['a slice that is not a text', [[{ entry: { c: '' }, long: [['c']] }, { text: 5 }]]],
  ])('refuses %s', (_, pieces) => {
    expect(() => assemble(...pieces)).toThrow('invalid conversation piece');
  });
});

const MB = 1024 * 1024;
const cycle = (unit: string, length: number) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
const msg = (id: string, content: string, extra: Record<string, unknown> = {}) => ({
  id,
  role: 'assistant',
  content,
  ...extra,
});

describe('sending the pieces', () => {
  // A host that answers each call only when the test says so; each call notes how many pieces
  // were still unanswered when it was made.
  const heldHost = () => {
    const calls: { cmd: string; unanswered: number; answered: boolean; answer: (error?: string) => void }[] = [];
    const call = <T>(cmd: string) =>
      new Promise<T>((resolve, reject) => {
        const unanswered = calls.filter((c) => c.cmd === 'conversation_write_piece' && !c.answered).length;
        const record = {
          cmd,
          unanswered,
          answered: false,
          answer: (error?: string) => {
            record.answered = true;
            if (error === undefined) resolve((cmd === 'conversation_write' ? { write: 'w' } : null) as T);
            else reject(error);
          },
        };
        calls.push(record);
      });
    const settle = async () => {
      for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
    };
    return { calls, call, settle };
  };
  const entries = [msg('big', 'x'.repeat(10 * 1024))];
  const sizes = { piece: 1024, slice: 512 };

  it('keeps up to two pieces on their way, and commits once every one is answered', async () => {
    const host = heldHost();
    const saved = writeInPieces(host.call, '/w', entries, () => false, sizes);
    for (let i = 0; host.calls.at(-1)?.cmd !== 'conversation_write_commit'; i++) {
      await host.settle();
      host.calls[i].answer();
    }
    host.calls.at(-1)!.answer();
    await expect(saved).resolves.toBeUndefined();
    const pieces = host.calls.filter((c) => c.cmd === 'conversation_write_piece');
    expect(pieces.length).toBeGreaterThan(8);
    expect(Math.max(...pieces.map((c) => c.unanswered))).toBe(1);
    expect(host.calls.at(-1)!.unanswered).toBe(0);
  });

  it('fails with the first refused piece, whatever the later ones answer, and commits nothing', async () => {
    const host = heldHost();
    const saved = writeInPieces(host.call, '/w', entries, () => false, sizes);
    await host.settle();
    host.calls[0].answer();
    await host.settle();
    host.calls[2].answer('no such conversation write: w');
    host.calls[1].answer('No space left on device');
    await expect(saved).rejects.toBe('No space left on device');
    await host.settle();
    expect(host.calls.map((c) => c.cmd)).not.toContain('conversation_write_commit');
  });
});

// The host's pieces put together by the page's assembly, against the host's whole load.
describe('a conversation read in pieces from the real host', () => {
  let host: RealHost;
  beforeAll(async () => {
    host = await startRealHost({ openWorkspace: false });
  });
  afterAll(() => host.stop());

  it.each<[string, unknown[]]>([
    ['empty', []],
    ['one huge message', [msg('big', cycle('The quick brown fox jumps.\n', 5 * MB))]],
    ['many small', Array.from({ length: 5000 }, (_, i) => msg(`m${i}`, `message ${i}`))],
    // Slices are cut every 256 KiB of UTF-8: 1, 2, 3 and 4 bytes per character meet the cut at every offset.
    ['unicode at every slice edge', [msg('u', cycle('a\u00e9\u6f22\ud83d\ude00', 3 * MB)), msg('after', 'ok')]],
    [
      'long texts deep in a card, before and after small messages',
      [
        msg('before', 'ask'),
        msg('p', '', {
          card: {
            kind: 'patch',
            data: { ops: [{ content: cycle('x\n', MB) }, { content: 's' }, { content: cycle('\u0001"\\', MB) }] },
          },
        }),
        msg('after', 'thanks'),
      ],
    ],
  ])('%s comes back as the whole load gives it', async (_, list) => {
    await host.request('conversation_save', { workspaceRoot: '/w', messages: list });
    const whole = await host.request<unknown[]>('conversation_load', { workspaceRoot: '/w' });
    const pieced = await conversationStorage.load('/w');
    expect(pieced).toStrictEqual(whole);
    expect(pieced).toStrictEqual(list);
  });

  it('a damaged file fails with the host’s reason and is left as it was', async () => {
    await host.request('conversation_save', { workspaceRoot: '/d', messages: [] });
    const folder = join(host.base, findConversations(host.base));
    for (const text of ['<<<<<<< HEAD\n[]\n=======\n[]\n>>>>>>> theirs\n', '[1, 2', '{"a": 1}']) {
      for (const name of readdirSync(folder)) writeFileSync(join(folder, name), text);
      const whole = await host.request('conversation_load', { workspaceRoot: '/d' }).then(
        () => 'loaded',
        (e: unknown) => e,
      );
      await expect(conversationStorage.load('/d')).rejects.toBe(whole);
    }
  });
});

// The page's pieces written by the real host, against the file its one-call save writes.
describe('a conversation saved in pieces through the real host', () => {
  let host: RealHost;
  beforeAll(async () => {
    host = await startRealHost({ openWorkspace: false });
  });
  afterAll(() => host.stop());
  const deep = (levels: number): unknown => (levels === 0 ? 'bottom' : [deep(levels - 1)]);
  const small = Array.from({ length: 3000 }, (_, i) => msg(`m${i}`, `message ${i} \u00e9`));

  it.each<[string, () => unknown[]]>([
    [
      '5 MB and many small',
      () => [...small.slice(0, 1500), msg('big', cycle('The quick brown fox jumps.\n', 5 * MB)), ...small.slice(1500)],
    ],
    // A slice ends every 16 Ki units: the pair \ud83d\ude00 meets the cut.
    ['unicode at every slice edge', () => [msg('u', cycle('a\u00e9\u6f22\ud83d\ude00', 3 * MB)), msg('after', 'ok')]],
    [
      'many long texts in one card',
      () => [
        msg('p', '', {
          card: {
            kind: 'patch',
            data: {
              ops: Array.from({ length: 40 }, (_, i) => ({ path: `f${i}`, content: cycle(`line ${i}\n`, 200 * 1024) })),
            },
          },
        }),
      ],
    ],
    ['a text whose JSON is six times as long', () => [msg('c', cycle('\u0001', 2 * MB)), msg('after', 'ok')]],
    [
      'what a hostile model sends, made storable on the way',
      () => [
        msg('s', `${cycle('x', 2 * MB)}\ud800`),
        msg('d', 'deep', { card: { kind: 'plan', data: { deep: deep(300) } } }),
        ...small.slice(0, 10),
      ],
    ],
  ])('%s: the file is what the one-call save writes, sent in calls of 256 Ki at most', async (_, make) => {
    const list = make();
    const stored = storableMessages(list as never);
    await host.request('conversation_save', { workspaceRoot: '/one', messages: stored });
    await host.request('conversation_save', { workspaceRoot: '/pieces', messages: [] });
    const folder = join(host.base, findConversations(host.base));
    const read = (name: string) => readFileSync(join(folder, name), 'utf8');
    const names = readdirSync(folder);
    expect(names).toHaveLength(2);
    const [pieced, whole] = read(names[0]) === '[]' ? names : [names[1], names[0]];
    host.calls.length = 0;
    await conversationStorage.save('/pieces', list as never);
    const sent = host.calls.filter((c) => c.cmd === 'conversation_write_piece').map((c) => String(c.args?.steps));
    expect(sent.length).toBeGreaterThan(1);
    // The page copies and sends what one call carries in one task, in time with its length.
    expect(Math.max(...sent.map((steps) => steps.length))).toBeLessThanOrEqual(256 * 1024);
    expect(host.calls.map((c) => c.cmd)).not.toContain('conversation_save');
    expect(host.calls.every((c) => c.outcome?.ok)).toBe(true);
    expect(read(pieced)).toBe(read(whole));
    await expect(conversationStorage.load('/pieces')).resolves.toStrictEqual(stored);
  });

  it('a save overtaken by a newer one of the root commits nothing, and the newer one is kept', async () => {
    const older = [msg('old', cycle('o', 3 * MB))];
    const newer = [msg('new', cycle('n', 2 * MB)), msg('tail', 'end')];
    host.calls.length = 0;
    const first = conversationStorage.save('/race', older);
    // Overtaken while its pieces are on their way, not before it has begun.
    while (!host.calls.some((c) => c.cmd === 'conversation_write_piece'))
      await new Promise((resolve) => setTimeout(resolve, 1));
    const second = conversationStorage.save('/race', newer);
    await expect(first).resolves.toBeNull();
    await expect(second).resolves.toBeNull();
    expect(host.calls.filter((c) => c.cmd === 'conversation_write')).toHaveLength(2);
    expect(host.calls.filter((c) => c.cmd === 'conversation_write_commit')).toHaveLength(1);
    await expect(conversationStorage.load('/race')).resolves.toStrictEqual(newer);
  });

  it('a huge message is made storable and sent a step at a time, other work running between the steps', async () => {
    const key = 'gateway-key-5531-xyz';
    rememberSecret(key);
    const long = `${cycle('The quick brown fox, jumps.\n', 1.5 * MB)}${key} \ud800 ${cycle('and then; ', 1.5 * MB)}`;
    const list = [msg('q', 'show me'), msg('big', long), msg('after', 'ok')];
    // Copies: the page keeps what it made storable of each message, and the save must make its own.
    const stored = storableMessages(list.map((m) => ({ ...m })) as never);
    await host.request('conversation_save', { workspaceRoot: '/steps-one', messages: stored });
    // Other work: a task that comes back at every turn of the event loop.
    const turns = loopTurns();
    const bridge = window.__VELMAR__!;
    const seen: { cmd: string; turns: number }[] = [];
    window.__VELMAR__ = {
      ...bridge,
      invoke: (cmd, args) => {
        seen.push({ cmd, turns: turns.count() });
        return bridge.invoke(cmd, args);
      },
    };
    // Every reading of the clock says a step took long, so the save stands aside wherever it can.
    let now = 0;
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 10));
    try {
      await conversationStorage.save('/steps-pieces', list as never);
    } finally {
      clock.mockRestore();
      turns.stop();
      window.__VELMAR__ = bridge;
    }
    // Before the first call: the text made well formed and masked, part by part (256 Ki units each).
    expect(seen[0].cmd).toBe('conversation_write');
    expect(seen[0].turns).toBeGreaterThan((3 * long.length) / (256 * 1024));
    const pieces = seen.filter((c) => c.cmd === 'conversation_write_piece');
    expect(pieces.length).toBeGreaterThan(2);
    for (let i = 1; i < pieces.length; i++) expect(pieces[i].turns).toBeGreaterThan(pieces[i - 1].turns);
    // The file is byte for byte what the one-call save writes of the storable list.
    const folder = join(host.base, findConversations(host.base));
    const files = readdirSync(folder).map((name) => readFileSync(join(folder, name), 'utf8'));
    const texts = files.filter((t) => t.includes('"big"'));
    expect(texts).toHaveLength(2);
    expect(texts[0]).toBe(texts[1]);
    expect(texts[0]).not.toContain(key);
    const loaded = await conversationStorage.load('/steps-pieces');
    expect(loaded).toStrictEqual(stored);
    expect((loaded[1] as { content: string }).content).toContain(`${KEY_MASK} \ufffd and then; `);
    forgetSecretsForTests();
  });

  it('a small conversation still goes in one call', async () => {
    host.calls.length = 0;
    await conversationStorage.save('/small', small.slice(0, 5));
    expect(host.calls.map((c) => c.cmd)).toStrictEqual(['conversation_save']);
  });
});

function findConversations(base: string, rel = ''): string {
  for (const e of readdirSync(join(base, rel), { withFileTypes: true })) {
    if (!e.isDirectory()) continue;
    const here = join(rel, e.name);
    if (e.name === 'conversations') return here;
    const found = findConversations(base, here);
    if (found) return found;
  }
  return '';
}
