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
    expect(m.quitMessage(tabs().dirtyTabs())).toBe(
      'This file has unsaved changes, which will be lost:\n• a.ts\n\nQuit anyway?',
    );
    tabs().updateContent('/w/b.md', 'y');
    expect(m.quitMessage(tabs().dirtyTabs())).toBe(
      'These files have unsaved changes, which will be lost:\n• a.ts\n• b.md\n\nQuit anyway?',
    );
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
    expect(host.calls.some((c) => c.cmd === 'plugin:event|listen' && c.args?.event === 'window:close-requested')).toBe(
      true,
    );
    host.deliver('window:close-requested', {});
    await settle();
    expect(host.questions).toHaveLength(1);
    expect(exits()).toEqual([]);
  });
});

describe('a reload of the application while something would be lost', () => {
  afterEach(() => m.setAgentRunning(() => false));

  it.each([
    ['nothing unsaved, no agent: reloads without a question', [], false, true, true, null],
    [
      'an unsaved tab and "no": asked, stays',
      ['/w/a.ts'],
      false,
      false,
      false,
      'This file has unsaved changes, which will be lost:\n• a.ts\n\nReload anyway?',
    ],
    [
      'an unsaved tab and "yes": asked, reloads',
      ['/w/a.ts'],
      false,
      true,
      true,
      'This file has unsaved changes, which will be lost:\n• a.ts\n\nReload anyway?',
    ],
    [
      'a running agent and "no": asked, stays',
      [],
      true,
      false,
      false,
      'An agent is still running; reloading stops it.\n\nReload anyway?',
    ],
    [
      'both: one question names both',
      ['/w/a.ts', '/w/b.md'],
      true,
      false,
      false,
      'These files have unsaved changes, which will be lost:\n• a.ts\n• b.md\n\nAn agent is still running; reloading stops it.\n\nReload anyway?',
    ],
  ] as const)('%s', async (_, edited, agent, answer, reloaded, question) => {
    for (const p of edited) tabs().updateContent(p, 'typed');
    m.setAgentRunning(() => agent);
    host.dialogAnswer = answer;
    const reload = vi.fn(async () => {});
    expect(m.unloadWouldLose()).toBe(edited.length > 0 || agent);
    await expect(m.requestReload(undefined, reload)).resolves.toBe(reloaded);
    expect(reload).toHaveBeenCalledTimes(reloaded ? 1 : 0);
    expect(host.questions).toEqual(question ? [question] : []);
    expect(exits()).toEqual([]);
    for (const p of edited) expect(tabs().tabs.find((t) => t.path === p)?.content).toBe('typed');
    // Once the user agreed, the page's own unload guard does not ask a second time.
    expect(m.unloadWouldLose()).toBe(!reloaded && (edited.length > 0 || agent));
  });

  it('the quit question names a running agent too', async () => {
    m.setAgentRunning(() => true);
    expect(m.quitMessage([], true)).toBe('An agent is still running; quitting stops it.\n\nQuit anyway?');
    host.dialogAnswer = false;
    await expect(m.answerCloseRequest()).resolves.toBe(false);
    expect(host.questions).toEqual(['An agent is still running; quitting stops it.\n\nQuit anyway?']);
    expect(exits()).toEqual([]);
  });

  it('the mounted guard holds an unload back while a tab is unsaved', async () => {
    render(<Mount hook={m.useCloseGuard} />);
    await settle();
    const unload = () => {
      const e = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(unload()).toBe(false);
    tabs().updateContent('/w/a.ts', 'x');
    expect(unload()).toBe(true);
  });

  it('the crash screen reloads only after the question, and No keeps the screen and the edit', async () => {
    const { default: CrashFallback } = await import('../CrashFallback');
    const { fireEvent, screen } = await import('@testing-library/react');
    const original = window.location;
    const reload = vi.fn();
    Object.defineProperty(window, 'location', { value: { ...original, reload }, configurable: true });
    try {
      tabs().updateContent('/w/a.ts', 'typed');
      host.dialogAnswer = false;
      const reset = vi.fn();
      render(<CrashFallback error="x" resetError={reset} />);
      fireEvent.click(screen.getByRole('button', { name: 'Reload Velmar' }));
      await settle();
      expect(host.questions).toEqual(['This file has unsaved changes, which will be lost:\n• a.ts\n\nReload anyway?']);
      expect(reload).not.toHaveBeenCalled();
      expect(reset).not.toHaveBeenCalled();
      expect(screen.getByText('Something broke in the UI')).toBeInTheDocument();
      expect(tabs().tabs.find((t) => t.path === '/w/a.ts')?.content).toBe('typed');

      host.dialogAnswer = true;
      fireEvent.click(screen.getByRole('button', { name: 'Reload Velmar' }));
      await act(async () => {
        for (let i = 0; i < 20 && reload.mock.calls.length === 0; i++) await new Promise((r) => setTimeout(r, 5));
      });
      expect(reload).toHaveBeenCalledTimes(1);
      expect(reset).toHaveBeenCalledTimes(1);
    } finally {
      Object.defineProperty(window, 'location', { value: original, configurable: true });
    }
  });
});
