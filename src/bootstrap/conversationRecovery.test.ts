// Damaged conversation files and refused saves, through the real bootstrap, the real chat store
// and the real host: nothing the user had is lost, and the user is told once.
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { startRealHost, type RealHost } from '../test/realHost';
import type { FeatureStores, WorkspaceFeature } from '../workbench/features';

let host: RealHost | null = null;
afterEach(async () => {
  vi.restoreAllMocks();
  await host?.stop();
  host = null;
});

interface Booted {
  host: RealHost;
  folder: string;
  file: string;
  chat: typeof import('../chat/useChatStore').useChatStore;
  flush: () => Promise<void>;
  notices: () => string[];
}

/** Starts the real host with `damage` where the workspace's conversation file is, and boots the page. */
async function boot(damage: (file: string) => void): Promise<Booted> {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  host = await startRealHost();
  const root = host.root;
  await host.request('conversation_save', { workspaceRoot: root, messages: [] });
  const config = join(host.home, '.config');
  const [app] = readdirSync(config);
  const folder = join(config, app, 'conversations');
  const [name] = readdirSync(folder);
  const file = join(folder, name);
  rmSync(file);
  damage(file);
  writeFileSync(join(config, app, 'settings.json'), JSON.stringify({ workspace_root: root }));

  vi.resetModules();
  const { runBootstrap, flushPendingSaves } = await import('./bootstrap');
  const { useChatStore } = await import('../chat/useChatStore');
  const { useSettingsStore } = await import('../settings/useSettingsStore');
  useChatStore.getState().reset();
  const workspace = create<WorkspaceFeature>()((set) => ({
    root: null,
    openFolder: async (p: string) => set({ root: p }),
  }));
  await runBootstrap({
    insideHost: true,
    pathExists: async () => true,
    settingsStore: useSettingsStore,
    stores: { workspace, chat: useChatStore as unknown as NonNullable<FeatureStores['chat']> },
    page: new EventTarget(),
  });
  const notices = () =>
    useChatStore
      .getState()
      .messages.filter((m) => m.card?.kind === 'status')
      .map((m) => (m.card!.data as { text: string }).text);
  return { host, folder, file, chat: useChatStore, flush: flushPendingSaves, notices };
}

const asides = (folder: string) => readdirSync(folder).filter((n) => n.includes('.unreadable-'));
const stored = (file: string) => JSON.parse(readFileSync(file, 'utf8')) as { id: string }[];
const ids = (list: { id: string }[]) => list.map((m) => m.id);

const user = (id: string, content = `text of ${id}`) => ({ content, id, role: 'user' });
const CONFLICT = `<<<<<<< HEAD\n${JSON.stringify([user('a')])}\n=======\n${JSON.stringify([user('b')])}\n>>>>>>> theirs\n`;

describe('a conversation file that cannot be read as a list', () => {
  it.each<[string, string | Buffer, string]>([
    ['merge-conflict markers', CONFLICT, 'invalid conversation file: not valid JSON'],
    [
      'truncated JSON',
      JSON.stringify([user('a'), user('b')]).slice(0, 30),
      'invalid conversation file: not valid JSON',
    ],
    ['an object', '{"messages": []}', 'invalid conversation file: not a list'],
    ['invalid UTF-8', Buffer.from([0x5b, 0x22, 0xc3, 0x22, 0x5d]), 'stream did not contain valid UTF-8'],
    [
      '300 levels of nesting',
      '['.repeat(300) + ']'.repeat(300),
      'invalid conversation file: nested deeper than 256 levels',
    ],
    [
      'a lone surrogate escape',
      '[{"id":"a","role":"user","content":"\\ud800"}]',
      'invalid conversation file: not valid JSON',
    ],
  ])('(%s) is moved aside byte for byte, the user is told where, and saving starts anew', async (_, bytes, reason) => {
    const b = await boot((file) => writeFileSync(file, bytes));
    const [aside] = asides(b.folder);
    expect(aside).toBeDefined();
    expect(readFileSync(join(b.folder, aside)).equals(Buffer.from(bytes))).toBe(true);
    expect(b.notices()).toStrictEqual([
      `The earlier conversation of this workspace could not be read (${reason}); the file was moved unchanged to ${join(b.folder, aside)}.`,
    ]);
    b.chat.getState().appendUser('after');
    await b.flush();
    expect(stored(b.file).map((m) => (m as unknown as { content: string }).content)).toStrictEqual(['after']);
    expect(readFileSync(join(b.folder, aside)).equals(Buffer.from(bytes))).toBe(true);
  });

  it('(a folder) is moved aside with what it holds', async () => {
    const b = await boot((file) => {
      mkdirSync(join(file, 'inner'), { recursive: true });
      writeFileSync(join(file, 'inner', 'note'), 'kept');
    });
    const [aside] = asides(b.folder);
    expect(readFileSync(join(b.folder, aside, 'inner', 'note'), 'utf8')).toBe('kept');
    expect(b.notices()).toStrictEqual([
      `The earlier conversation of this workspace could not be read (Is a directory); the file was moved unchanged to ${join(b.folder, aside)}.`,
    ]);
    b.chat.getState().appendUser('after');
    await b.flush();
    expect(statSync(b.file).isFile()).toBe(true);
  });
});

describe('entries that are not messages', () => {
  const big = user('big', 'x'.repeat(60 * 1024 * 1024));
  it.each<[string, unknown[], string[]]>([
    ['no entry is a message', [5, null, 'str', { role: 7 }], []],
    [
      'wrong types per entry',
      [
        user('a'),
        { id: 'b', role: 'user', content: 5 },
        { id: 7, role: 'user', content: 'x' },
        { id: 'c', role: 'system', content: 'x' },
        { id: 'd', role: 'assistant', content: '', card: 'plan' },
        { id: 'e', role: 'assistant', content: '', card: { data: {} } },
        { id: 'f', role: 'assistant', content: 'x', provider: 1 },
        [user('g')],
        user('h'),
      ],
      ['a', 'h'],
    ],
    ['null entries between messages', [null, user('a'), null, null, user('b'), null], ['a', 'b']],
    ['a repeated id', [user('a'), user('b'), user('a', 'again')], ['a', 'b']],
    ['a 60 MB message beside a null', [big, null], ['big']],
  ])(
    '(%s) are left out one by one, the rest is kept and the file as it was set aside',
    async (_, entries, kept) => {
      const text = JSON.stringify(entries);
      const b = await boot((file) => writeFileSync(file, text));
      const shown = b.chat.getState().messages.filter((m) => m.card?.kind !== 'status');
      expect(ids(shown)).toStrictEqual(kept);
      const [aside] = asides(b.folder);
      expect(readFileSync(join(b.folder, aside), 'utf8') === text).toBe(true);
      const skipped = entries.length - kept.length;
      expect(b.notices()).toStrictEqual([
        `${skipped} of the ${entries.length} entries of the earlier conversation could not be read and ${skipped === 1 ? 'was' : 'were'} left out; the file as it was is kept at ${join(b.folder, aside)}.`,
      ]);
      // The file holds what the chat shows, before anything changes.
      expect(ids(stored(b.file))).toStrictEqual(kept);
    },
    120_000,
  );

  it('a file of messages only is taken as it is, with nothing set aside and nothing said', async () => {
    const b = await boot((file) => writeFileSync(file, JSON.stringify([user('a'), user('b')])));
    expect(ids(b.chat.getState().messages)).toStrictEqual(['a', 'b']);
    expect(asides(b.folder)).toStrictEqual([]);
    expect(b.notices()).toStrictEqual([]);
  });
});

describe('a save the host refuses', () => {
  it('is shown once with the reason, and saving resumes on the next change once it can', async () => {
    const b = await boot((file) => writeFileSync(file, JSON.stringify([user('a')])));
    // A file where the folder belongs: every save fails until it is gone.
    rmSync(b.folder, { recursive: true });
    writeFileSync(b.folder, 'in the way');
    b.chat.getState().appendUser('one');
    await b.flush();
    b.chat.getState().appendUser('two');
    await b.flush();
    b.chat.getState().appendUser('three');
    await b.flush();
    const refused =
      'This conversation could not be saved: Not a directory. Nothing new in it survives a restart until saving works again; it is retried on its own.';
    expect(b.notices()).toStrictEqual([refused]);
    rmSync(b.folder);
    b.chat.getState().appendUser('four');
    await b.flush();
    expect(b.notices()).toStrictEqual([refused, 'This conversation is being saved again.']);
    const contents = JSON.parse(readFileSync(b.file, 'utf8')).map((m: { content: string }) => m.content);
    expect(contents).toStrictEqual(['text of a', 'one', 'two', 'three', 'four']);
  });
});
