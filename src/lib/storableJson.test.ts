// Whatever a model puts into a message, the real host takes the saved list and gives it back.
import fc from 'fast-check';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { STORED_MESSAGE_DEPTH, storableMessages } from '../bootstrap/storage';
import { startRealHost, type RealHost } from '../test/realHost';
import { runNow } from './steps';
import {
  HOST_JSON_DEPTH,
  storableText,
  toStorable,
  toStorableInSteps,
  wellFormed,
  wellFormedInParts,
} from './storableJson';

const LONE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

// Code units of every kind, lone surrogates included, with the awkward ones made likely.
const unit = fc.oneof(
  fc.integer({ min: 0, max: 0xffff }).map((c) => String.fromCharCode(c)),
  fc.constantFrom('\ud800', '\udbff', '\udc00', '\udfff', '\ud83d\ude00', '"', '\\', '\u0000', '\u2028'),
);
const text = fc.string({ unit, maxLength: 12 });

const { value: anyValue } = fc.letrec((tie) => ({
  value: fc.oneof(
    { depthSize: 'small' },
    fc.constant(null),
    fc.constant(undefined),
    fc.boolean(),
    fc.double(),
    fc.integer(),
    fc.bigInt(),
    text,
    fc.array(tie('value'), { maxLength: 4 }),
    fc.dictionary(text, tie('value'), { maxKeys: 4 }),
  ),
}));

function nested(depth: number, kind: 'array' | 'object', leaf: unknown = 'bottom'): unknown {
  let v: unknown = leaf;
  for (let i = 0; i < depth; i++) v = kind === 'array' ? [v] : { deeper: v };
  return v;
}

/** The deepest nesting of arrays and objects, walked without recursion. */
function depthOf(value: unknown): number {
  let deepest = 0;
  const todo: [unknown, number][] = [[value, 1]];
  while (todo.length > 0) {
    const [v, d] = todo.pop()!;
    if (v === null || typeof v !== 'object') continue;
    deepest = Math.max(deepest, d);
    for (const child of Object.values(v)) todo.push([child, d + 1]);
  }
  return deepest;
}

function hasLoneSurrogate(value: unknown): boolean {
  const todo: unknown[] = [value];
  while (todo.length > 0) {
    const v = todo.pop();
    if (typeof v === 'string' && LONE.test(v)) return true;
    if (v !== null && typeof v === 'object') {
      for (const [k, child] of Object.entries(v)) {
        if (LONE.test(k)) return true;
        todo.push(child);
      }
    }
  }
  return false;
}

const message = (id: string, data: unknown, content = '') => ({
  id,
  role: 'assistant',
  content,
  card: { kind: 'plan', data },
});

describe('toStorable', () => {
  it('keeps JSON that is already storable as JSON.stringify would give it', () => {
    fc.assert(
      fc.property(fc.jsonValue(), (v) => {
        expect(toStorable(v)).toStrictEqual(JSON.parse(JSON.stringify(v)));
      }),
    );
  });

  it('keeps an own "__proto__" key as a key, and the prototype as it was', () => {
    const v = JSON.parse('{"__proto__":{"x":"\\ud800"},"a":[{"__proto__":1}]}') as unknown;
    const out = toStorable(v) as Record<string, unknown>;
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
    expect(Object.keys(out)).toEqual(['__proto__', 'a']);
    expect(JSON.stringify(out)).toBe('{"__proto__":{"x":"\uFFFD"},"a":[{"__proto__":1}]}');
  });

  it('replaces lone surrogates in texts and keys, and only those', () => {
    expect(toStorable({ 'k\ud800': ['a\udc00b', '\ud83d\ude00', '\ude00\ud83d'] })).toStrictEqual({
      'k\ufffd': ['a\ufffdb', '\ud83d\ude00', '\ufffd\ufffd'],
    });
    fc.assert(
      fc.property(anyValue, (v) => {
        expect(hasLoneSurrogate(toStorable(v))).toBe(false);
      }),
    );
  });

  it.each([
    ['undefined in an object', { a: undefined, b: 1 }, { b: 1 }],
    ['undefined in a list', [undefined, () => 1, Symbol('s')], [null, null, null]],
    ['non-finite numbers and negative zero', [NaN, Infinity, -Infinity, -0], [null, null, null, 0]],
    ['a bigint', { n: 12345678901234567890n }, { n: '12345678901234567890' }],
    ['a date', { at: new Date(Date.UTC(2026, 0, 2)) }, { at: '2026-01-02T00:00:00.000Z' }],
  ])('makes %s what JSON.stringify would (a bigint its digits)', (_, v, want) => {
    expect(toStorable(v)).toStrictEqual(want);
  });

  it('cuts a value that contains itself at the repeat', () => {
    const loop: Record<string, unknown> = { name: 'loop' };
    loop.self = loop;
    loop.list = [loop, 'x'];
    expect(toStorable(loop)).toStrictEqual({ name: 'loop', self: null, list: [null, 'x'] });
  });

  it.each([
    ['lists', 'array' as const],
    ['objects', 'object' as const],
  ])('keeps %s beyond the depth limit as their JSON text, at any depth', (_, kind) => {
    for (const depth of [HOST_JSON_DEPTH + 1, 100_000]) {
      const out = toStorable(nested(depth, kind), 10);
      expect(depthOf(out)).toBe(10);
      let inner: unknown = out;
      for (let i = 0; i < 9; i++)
        inner = kind === 'array' ? (inner as unknown[])[0] : (inner as { deeper: unknown }).deeper;
      const rest = kind === 'array' ? (inner as unknown[])[0] : (inner as { deeper: unknown }).deeper;
      expect(rest).toBe(storableText(nested(depth - 10, kind)));
      expect(rest).toBe(
        kind === 'array'
          ? '['.repeat(depth - 10) + '"bottom"' + ']'.repeat(depth - 10)
          : '{"deeper":'.repeat(depth - 10) + '"bottom"' + '}'.repeat(depth - 10),
      );
    }
  });

  it('writes text that JSON.parse reads back as the storable value', () => {
    fc.assert(
      fc.property(anyValue, (v) => {
        expect(JSON.parse(storableText(v))).toStrictEqual(toStorable(v) ?? null);
      }),
    );
  });

  it('wellFormed leaves pairs alone', () => {
    expect(wellFormed('a\ud83d\ude00b\ud800')).toBe('a\ud83d\ude00b\ufffd');
  });

  it('makes a long text well formed a part at a time as it does whole, pairs at the cuts kept', () => {
    const units = fc.string({ unit, maxLength: 200 });
    fc.assert(
      fc.property(units, fc.integer({ min: 1, max: 16 }), (t, part) => {
        expect(runNow(wellFormedInParts(t, part))).toBe(wellFormed(t));
      }),
      { numRuns: 2000 },
    );
    const fine = 'a\ud83d\ude00'.repeat(1000);
    expect(runNow(wellFormedInParts(fine, 7))).toBe(fine);
  });

  it('yields between the parts of a long string, in a value as on its own', () => {
    const long = `${'\ud83d\ude00 smile '.repeat(60_000)}\ud800`;
    const steps = toStorableInSteps({ content: long, card: { data: [long, 1] } });
    let yields = 0;
    let step = steps.next();
    for (; !step.done; step = steps.next()) yields++;
    expect(yields).toBeGreaterThan(2 * Math.floor(long.length / (256 * 1024)));
    expect(step.value).toStrictEqual(toStorable({ content: wellFormed(long), card: { data: [wellFormed(long), 1] } }));
  });
});

describe('what the page saves, through the real host', () => {
  let host: RealHost;
  beforeAll(async () => {
    host = await startRealHost({ openWorkspace: false });
  });
  afterAll(() => host.stop());

  async function roundTrip(messages: ReturnType<typeof message>[]) {
    const stored = storableMessages(messages);
    await host.request('conversation_save', { workspaceRoot: '/w', messages: stored });
    const loaded = await host.request<unknown[]>('conversation_load', { workspaceRoot: '/w' });
    return { stored, loaded };
  }

  it('any value in any card comes back as it was made storable', async () => {
    await fc.assert(
      fc.asyncProperty(anyValue, text, async (data, content) => {
        const { stored, loaded } = await roundTrip([message('m1', data, content)]);
        expect(loaded).toStrictEqual(JSON.parse(JSON.stringify(stored)));
      }),
      { numRuns: 150 },
    );
  });

  it.each([
    ['a plan member nested 300 levels', { plan: { goal: 'g', steps: nested(300, 'array') }, state: 'pending' }],
    ['a plan nested 100,000 levels', { plan: nested(100_000, 'object'), state: 'pending' }],
    ['a list nested 100,000 levels', nested(100_000, 'array')],
    ['exactly the limit', nested(STORED_MESSAGE_DEPTH - 2, 'array')],
    ['one beyond the limit', nested(STORED_MESSAGE_DEPTH - 1, 'array')],
    ['a lone surrogate', { plan: { goal: 'bad \ud800 text' }, state: 'pending' }],
  ])('%s is saved, and the next message with it', async (_, data) => {
    const hostile = message('m1', data, 'streamed \udc00 answer');
    const next = { id: 'm2', role: 'user', content: 'and then' };
    const { loaded } = await roundTrip([hostile, next] as ReturnType<typeof message>[]);
    expect(loaded).toHaveLength(2);
    expect(loaded[1]).toStrictEqual(next);
    expect((loaded[0] as { content: string }).content).toBe('streamed \ufffd answer');
    expect(depthOf(loaded[0])).toBeLessThanOrEqual(STORED_MESSAGE_DEPTH);
  });

  it('keeps a structure at the limit as structure and one beyond it as text', async () => {
    // The message, its card and the data take three of the levels.
    const at = storableMessages([message('a', nested(STORED_MESSAGE_DEPTH - 2, 'array', 1))])[0];
    const beyond = storableMessages([message('b', nested(STORED_MESSAGE_DEPTH - 1, 'array', 1))])[0];
    expect(depthOf(at)).toBe(STORED_MESSAGE_DEPTH);
    expect(depthOf(beyond)).toBe(STORED_MESSAGE_DEPTH);
    const deepest = (v: unknown) => {
      let x = (v as { card: { data: unknown } }).card.data;
      while (Array.isArray(x)) x = x[0];
      return x;
    };
    expect(deepest(at)).toBe(1);
    expect(deepest(beyond)).toBe('[1]');
  });
});
