import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { useSettingsStore } from '../settings/useSettingsStore';
import { useSettingsDialogStore } from '../ui/useSettingsDialogStore';
import { featureActions, featureStores } from './features';
import { Workbench } from './Workbench';

beforeAll(() => {
  // The pane library measures its group; jsdom has no layout to observe.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

const initialSettings = useSettingsStore.getState();
beforeEach(() => {
  useSettingsStore.setState(initialSettings, true);
  useSettingsDialogStore.setState({ open: false, tab: 'apiKeys' });
});
afterEach(() => {
  delete featureStores.architectPanel;
  document.documentElement.className = '';
});

const sideView = () => screen.queryByTestId('side-panel')?.getAttribute('data-view') ?? null;
const press = (key: string, init: KeyboardEventInit = { ctrlKey: true }, target: EventTarget = window) =>
  act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })));

describe('Workbench', () => {
  it('starts on the explorer and switches views from the activity bar', () => {
    render(<Workbench />);
    expect(sideView()).toBe('explorer');
    for (const [label, id] of [
      ['Search', 'search'],
      ['Source Control', 'git'],
      ['Agents', 'agents'],
      ['Time Machine', 'history'],
      ['Ship', 'ship'],
      ['Explorer', 'explorer'],
    ]) {
      fireEvent.click(screen.getByRole('button', { name: label }));
      expect(sideView()).toBe(id);
      expect(screen.getByRole('button', { name: label })).toHaveAttribute('aria-pressed', 'true');
    }
  });

  it('the Architect takes the whole row; the side-panel flag survives it', () => {
    render(<Workbench />);
    fireEvent.click(screen.getByRole('button', { name: 'Architect' }));
    expect(sideView()).toBeNull();
    // Hidden under the Architect, not unmounted: the terminal's session lives on.
    expect(screen.getByText('Terminal')).not.toBeVisible();
    expect(screen.getByTestId('architect-pane')).toBeVisible();
    press('b');
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    expect(sideView()).toBeNull();
    expect(screen.getByText('Terminal')).toBeVisible();
    expect(screen.queryByTestId('architect-pane')).toBeNull();
    press('B', { metaKey: true });
    expect(sideView()).toBe('search');
  });

  it('without a side panel beside it the view title is clipped, not drawn over the editor', () => {
    render(<Workbench />);
    const title = () => screen.getByTestId('view-title');
    expect(title()).not.toHaveStyle({ overflow: 'hidden' });
    press('b');
    expect(title()).toHaveStyle({ overflow: 'hidden' });
    expect(title()).toHaveAttribute('title', 'Explorer');
    press('b');
    fireEvent.click(screen.getByRole('button', { name: 'Architect' }));
    expect(title()).toHaveStyle({ overflow: 'hidden' });
  });

  it.each<[string, KeyboardEventInit, boolean]>([
    ['Ctrl+B', { ctrlKey: true }, true],
    ['Cmd+B', { metaKey: true }, true],
    ['Ctrl+Shift+B', { ctrlKey: true, shiftKey: true }, true],
    ['plain b', {}, false],
  ])('%s toggles the side panel: %s', (_, init, toggles) => {
    render(<Workbench />);
    let ev!: KeyboardEvent;
    act(() => {
      ev = new KeyboardEvent('keydown', { key: 'b', bubbles: true, cancelable: true, ...init });
      window.dispatchEvent(ev);
    });
    expect(sideView()).toBe(toggles ? null : 'explorer');
    expect(ev.defaultPrevented).toBe(toggles);
  });

  it('keys pressed inside the integrated terminal stay there', () => {
    render(<Workbench />);
    const term = document.createElement('div');
    term.className = 'xterm';
    const input = document.createElement('textarea');
    term.append(input);
    document.body.append(term);
    press('b', { ctrlKey: true }, input);
    press(',', { ctrlKey: true }, input);
    expect(sideView()).toBe('explorer');
    expect(useSettingsDialogStore.getState().open).toBe(false);
    term.remove();
  });

  it('Ctrl+, opens the Settings dialog at its default tab', () => {
    useSettingsDialogStore.setState({ tab: 'about' });
    render(<Workbench />);
    press(',');
    expect(useSettingsDialogStore.getState()).toMatchObject({ open: true, tab: 'apiKeys' });
  });

  it.each<[string, unknown, string]>([
    ['a known view', { view: 'ship' }, 'ship'],
    ['no detail', null, 'explorer'],
    ['an empty view', { view: '' }, 'explorer'],
    ['an unknown view', { view: 'settings' }, 'explorer'],
  ])('velmar:navigate with %s', (_, detail, shown) => {
    render(<Workbench />);
    act(() => void window.dispatchEvent(new CustomEvent('velmar:navigate', { detail })));
    expect(sideView()).toBe(shown);
  });

  it('velmar:open-composer becomes a Command-key K press on the window', () => {
    render(<Workbench />);
    const seen = vi.fn();
    window.addEventListener('keydown', seen);
    act(() => void window.dispatchEvent(new Event('velmar:open-composer')));
    window.removeEventListener('keydown', seen);
    const ev = seen.mock.calls[0][0] as KeyboardEvent;
    expect(ev.key).toBe('k');
    expect(ev.bubbles).toBe(true);
    expect(ev.metaKey || ev.ctrlKey).toBe(true);
  });

  it('installs a Composer shortcut registered after this module loaded', () => {
    const hook = vi.fn();
    featureActions.useComposerShortcut = hook;
    try {
      render(<Workbench />);
      expect(hook).toHaveBeenCalled();
    } finally {
      delete featureActions.useComposerShortcut;
    }
  });

  it('an Architect request switches the row at once and is acknowledged; a close goes back to the view before', () => {
    const architect = create<{ open: boolean; closes: number; shown(): void; close(): void }>()((set) => ({
      open: false,
      closes: 0,
      shown: () => set({ open: false }),
      close: () => set((s) => ({ open: false, closes: s.closes + 1 })),
    }));
    featureStores.architectPanel = architect;
    render(<Workbench />);
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    act(() => architect.setState({ open: true }));
    expect(sideView()).toBeNull();
    expect(architect.getState()).toMatchObject({ open: false, closes: 0 });
    act(() => architect.getState().close());
    expect(sideView()).toBe('search');
    // A close while another view is shown changes nothing.
    act(() => architect.getState().close());
    expect(sideView()).toBe('search');
  });

  it('AI offline opens the API keys tab and goes away once a key is set', () => {
    render(<Workbench />);
    fireEvent.click(screen.getByRole('button', { name: /AI offline/ }));
    expect(useSettingsDialogStore.getState()).toMatchObject({ open: true, tab: 'apiKeys' });
    act(() => useSettingsStore.getState().setApiKeys({ openai: 'sk-x' }));
    expect(screen.queryByText('AI offline')).toBeNull();
    act(() => useSettingsStore.getState().setApiKeys({ openai: null }));
    expect(screen.getByText('AI offline')).toBeInTheDocument();
  });
});

describe('theme', () => {
  function fakeMedia(matches: boolean) {
    const listeners = new Set<() => void>();
    const media = {
      matches,
      addEventListener: (_: string, l: () => void) => listeners.add(l),
      removeEventListener: (_: string, l: () => void) => listeners.delete(l),
    };
    vi.stubGlobal('matchMedia', () => media);
    return {
      set(dark: boolean) {
        media.matches = dark;
        listeners.forEach((l) => l());
      },
    };
  }
  afterEach(() => vi.unstubAllGlobals());

  it.each<[string, boolean, boolean]>([
    ['dark', false, true],
    ['light', true, false],
    ['system', true, true],
    ['system', false, false],
  ])('%s with the OS dark=%s gives dark class %s', (theme, osDark, dark) => {
    fakeMedia(osDark);
    useSettingsStore.setState({ theme });
    render(<Workbench />);
    expect(document.documentElement.classList.contains('dark')).toBe(dark);
    expect(document.documentElement.dataset.theme).toBe(theme);
  });

  it('"system" follows the OS live; a change of setting applies at once', () => {
    const os = fakeMedia(false);
    useSettingsStore.setState({ theme: 'system' });
    render(<Workbench />);
    const dark = () => document.documentElement.classList.contains('dark');
    expect(dark()).toBe(false);
    act(() => os.set(true));
    expect(dark()).toBe(true);
    act(() => useSettingsStore.getState().setTheme('light'));
    expect(dark()).toBe(false);
  });
});
