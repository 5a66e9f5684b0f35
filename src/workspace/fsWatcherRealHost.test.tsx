// The workspace watcher of the real host: a burst names the root, yet only the tab whose file
// changed is read again.
import { render } from '@testing-library/react';
import { utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

function Mount({ hook }: { hook: () => void }) {
  hook();
  return null;
}

const FILES = {
  'a.ts': 'export const a = 1;\n',
  'src/b.ts': 'export const b = 2;\n',
  'src/c.md': '# C\n',
  'busy.log': '',
};

it('a dev server writing in the workspace re-reads no tab whose file stayed as it was', async () => {
  host = await startRealHost({ files: FILES, openWorkspace: false });
  // Stamps this young are not trusted, so the files start out well aged.
  const old = new Date(Date.now() - 60_000);
  for (const rel of Object.keys(FILES)) utimesSync(join(host.base, 'workspace', rel), old, old);
  vi.resetModules();
  const { useWorkspaceStore } = await import('./useWorkspaceStore');
  const { useEditorTabsStore } = await import('./useEditorTabsStore');
  const { useFsWatcher } = await import('./useFsWatcher');
  render(<Mount hook={useFsWatcher} />);
  await useWorkspaceStore.getState().openFolder(join(host.base, 'workspace'));
  const root = useWorkspaceStore.getState().root!;
  const tabs = ['a.ts', 'src/b.ts', 'src/c.md'].map((rel) => `${root}/${rel}`);
  for (const p of tabs) await useEditorTabsStore.getState().open(p);
  const reads = () => tabs.map((p) => host!.calls.filter((c) => c.cmd === 'read_file' && c.args?.path === p).length);
  const bursts = () => host!.events.filter((e) => e.name === 'fs:change').length;
  const listings = () => host!.calls.filter((c) => c.cmd === 'read_dir' && c.outcome).length;

  const burst = async (write: () => void) => {
    const before = bursts();
    const listed = listings();
    write();
    await vi.waitFor(() => expect(bursts()).toBeGreaterThan(before), { timeout: 5000 });
    // The tree refresh lists the root once the burst settles; the tab sync runs beside it.
    await vi.waitFor(() => expect(listings()).toBeGreaterThan(listed), { timeout: 5000 });
    await new Promise((r) => setTimeout(r, 500));
  };
  // What a dev server does: writes a file no tab shows, again and again.
  await burst(() => writeFileSync(join(root, 'busy.log'), 'tick 1\n'));
  const afterFirst = reads();
  for (let i = 2; i <= 4; i++) await burst(() => writeFileSync(join(root, 'busy.log'), `tick ${i}\n`));
  expect(reads()).toEqual(afterFirst);

  // A tab's own file changed on disk: that tab, and only that one, follows.
  await burst(() => writeFileSync(join(root, 'src/b.ts'), 'export const b = 3;\n'));
  await vi.waitFor(() => expect(useEditorTabsStore.getState().tabs[1].content).toBe('export const b = 3;\n'));
  expect(reads()).toEqual([afterFirst[0], afterFirst[1] + 1, afterFirst[2]]);
  expect(
    host.events.filter((e) => e.name === 'fs:change').every((e) => (e.payload as { path: string }).path === root),
  ).toBe(true);
});
