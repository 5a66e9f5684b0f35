import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { installWorkspaceHost, loadWorkspaceModules, type FakeWorkspaceHost } from './testHost';

let host: FakeWorkspaceHost;
let m: Awaited<ReturnType<typeof loadWorkspaceModules>>;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  host = installWorkspaceHost({ '/w/a.ts': 'A' });
  m = await loadWorkspaceModules();
});
afterEach(() => removeFakeBridge());

const NOT_UTF8 = 'stream did not contain valid UTF-8';

describe('openFailureText', () => {
  it.each([
    ['/w/logo.PNG', NOT_UTF8, 'logo.PNG is not a text file'],
    ['/w/lib/app.wasm', NOT_UTF8, 'app.wasm is not a text file'],
    ['/w/notes-latin1.txt', NOT_UTF8, 'notes-latin1.txt is not valid UTF-8'],
    ['/w/Makefile', NOT_UTF8, 'Makefile is not valid UTF-8'],
    ['/w/secret.txt', 'Permission denied (os error 13)', 'Permission denied (os error 13)'],
    ['/w/src', 'Is a directory (os error 21)', 'Is a directory (os error 21)'],
  ])('%s, %s', async (path, error, text) => {
    const { openFailureText } = await import('./openFile');
    expect(openFailureText(path, error)).toBe(text);
  });
});

describe('openFileForUser', () => {
  it('a file that cannot be read shows why in a toast and leaves the tabs as they were', async () => {
    const { openFileForUser } = await import('./openFile');
    const { useToastStore } = await import('../ui/useToastStore');
    await m.useEditorTabsStore.getState().open('/w/a.ts');
    host.failPath.set('/w/logo.png', NOT_UTF8);
    await expect(openFileForUser('/w/logo.png')).resolves.toBe(false);
    expect(m.useEditorTabsStore.getState().tabs.map((t) => t.path)).toEqual(['/w/a.ts']);
    expect(m.useEditorTabsStore.getState().activePath).toBe('/w/a.ts');
    expect(useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body])).toEqual([
      ['danger', 'Could not open logo.png', 'logo.png is not a text file'],
    ]);
  });

  it('a readable file opens without a toast', async () => {
    const { openFileForUser } = await import('./openFile');
    const { useToastStore } = await import('../ui/useToastStore');
    await expect(openFileForUser('/w/a.ts')).resolves.toBe(true);
    expect(m.useEditorTabsStore.getState().activePath).toBe('/w/a.ts');
    expect(useToastStore.getState().toasts).toEqual([]);
  });
});
