import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { installWorkspaceHost, loadWorkspaceModules, type FakeWorkspaceHost } from './testHost';

let host: FakeWorkspaceHost;
let m: Awaited<ReturnType<typeof loadWorkspaceModules>>;
const tabs = () => m.useEditorTabsStore.getState();
const exits = () => host.calls.filter((c) => c.cmd === 'plugin:process|exit').map((c) => c.args?.code);

function Mount({ hook }: { hook: () => void }) {
  hook();
  return null;
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 6; i++) await Promise.resolve();
  });

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  host = installWorkspaceHost({ '/w/a.ts': 'A', '/w/b.md': 'B' });
  m = await loadWorkspaceModules();
  await tabs().open('/w/a.ts');
  await tabs().open('/w/b.md');
});
afterEach(() => removeFakeBridge());

describe('a close request of the window', () => {
  it.each([
    ['no unsaved tab: quits without a question', [], false, true],
    ['an unsaved tab and "no": asked, stays', ['/w/b.md'], false, false],
    ['an unsaved tab and "yes": asked, quits', ['/w/b.md'], true, true],
  ] as const)('%s', async (_, edited, answer, quits) => {
    for (const p of edited) tabs().updateContent(p, 'typed');
    host.dialogAnswer = answer;
    await expect(m.answerCloseRequest()).resolves.toBe(quits);
    expect(exits()).toEqual(quits ? [0] : []);
    expect(host.questions).toEqual(edited.length ? [m.quitMessage(tabs().dirtyTabs())] : []);
    for (const p of edited) expect(tabs().tabs.find((t) => t.path === p)?.content).toBe('typed');
  });

  it('names every unsaved file', async () => {
    tabs().updateContent('/w/a.ts', 'x');
    expect(m.quitMessage(tabs().dirtyTabs())).toBe('This file has unsaved changes, which will be lost:\n• a.ts\n\nQuit anyway?');
    tabs().updateContent('/w/b.md', 'y');
    expect(m.quitMessage(tabs().dirtyTabs())).toBe('These files have unsaved changes, which will be lost:\n• a.ts\n• b.md\n\nQuit anyway?');
  });

  it('a second request while the question is open does not ask twice', async () => {
    tabs().updateContent('/w/a.ts', 'x');
    let answer!: (yes: boolean) => void;
    const ask = vi.fn(() => new Promise<boolean>((r) => (answer = r)));
    const quit = vi.fn(async () => {});
    const first = m.answerCloseRequest(ask, quit);
    await expect(m.answerCloseRequest(ask, quit)).resolves.toBe(false);
    answer(true);
    await expect(first).resolves.toBe(true);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(quit).toHaveBeenCalledTimes(1);
  });

  it('the mounted guard answers the host event', async () => {
    tabs().updateContent('/w/a.ts', 'x');
    render(<Mount hook={m.useCloseGuard} />);
    await settle();
    expect(host.calls.some((c) => c.cmd === 'plugin:event|listen' && c.args?.event === 'window:close-requested')).toBe(true);
    host.deliver('window:close-requested', {});
    await settle();
    expect(host.questions).toHaveLength(1);
    expect(exits()).toEqual([]);
  });
});
