// A conversation with a message of megabytes, through the real bootstrap, the real chat store and
// the real host: it is restored and saved again without any step reading the long text whole.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { TEXT_PART } from '../lib/longText';
import { watchLongReads, WATCHED_LENGTH } from '../test/longReads';
import { startRealHost, type RealHost } from '../test/realHost';
import type { FeatureStores, WorkspaceFeature } from '../workbench/features';

let host: RealHost | null = null;
afterEach(async () => {
  vi.restoreAllMocks();
  await host?.stop();
  host = null;
});

const cycle = (unit: string, length: number) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);

it('is restored and saved a part at a time, and the file is the one a single save writes', async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  host = await startRealHost();
  const root = host.root;
  // Pairs and escapes at every offset, so that the host's slices and the page's parts meet them;
  // prose, with a mark now and then where the key mask may cut it.
  const long = cycle('a\u00e9\u6f22\ud83d\ude00 "q";\n', WATCHED_LENGTH + 2 * TEXT_PART + 3);
  const list = [
    { content: 'show me', id: 'u1', role: 'user' },
    { content: long, id: 'a1', model: 'm', provider: 'anthropic', role: 'assistant' },
  ];
  await host.request('conversation_save', { workspaceRoot: root, messages: list });
  const config = join(host.home, '.config');
  const [app] = readdirSync(config);
  const folder = join(config, app, 'conversations');
  const file = join(folder, readdirSync(folder)[0]);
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
  const reads = watchLongReads();
  await runBootstrap({
    insideHost: true,
    pathExists: async () => true,
    settingsStore: useSettingsStore,
    stores: { workspace, chat: useChatStore as unknown as NonNullable<FeatureStores['chat']> },
    page: new EventTarget(),
  });
  const restored = useChatStore.getState().messages;
  useChatStore.getState().appendUser('one more');
  await flushPendingSaves();
  const savedByPage = readFileSync(file);
  vi.restoreAllMocks();

  expect(reads).toStrictEqual([]);
  expect(restored.map((m) => m.id)).toStrictEqual(['u1', 'a1']);
  expect(restored[1].content === long).toBe(true);
  const id = JSON.parse(savedByPage.toString('utf8'))[2].id as string;
  await host.request('conversation_save', {
    workspaceRoot: root,
    messages: [...list, { content: 'one more', id, role: 'user' }],
  });
  expect(savedByPage.equals(readFileSync(file))).toBe(true);
}, 120_000);
