import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { create } from 'zustand';
import { featureStores, type WorkspaceFeature } from '../workbench/features';
import { loadXterm, TerminalPanel } from './TerminalPanel';
import { fakePtyHost } from './testDoubles';
import { useTerminalStore } from './useTerminalStore';

// The emulator's code loads on first use; once loaded, a turn of the event loop starts a terminal.
const flush = () => act(() => loadXterm().then(() => new Promise((r) => setTimeout(r, 0))));

// jsdom has neither; xterm asks for the first and the panel for the second.
function stubLayoutApis() {
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
  })) as unknown as typeof window.matchMedia;
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

describe('TerminalPanel', () => {
  const workspace = create<WorkspaceFeature>(() => ({ root: null, openFolder: async () => null }));
  beforeEach(() => {
    stubLayoutApis();
    featureStores.workspace = workspace;
    workspace.setState({ root: null });
    useTerminalStore.setState({ activePtyId: null, pendingCommand: null });
  });
  afterEach(() => {
    delete featureStores.workspace;
  });

  it('outside the host says the terminal is disabled and starts nothing', async () => {
    const pty = fakePtyHost();
    render(<TerminalPanel inHost={false} host={pty.host} />);
    await flush();
    expect(screen.getByTestId('terminal-panel').querySelector('.xterm')).not.toBeNull();
    expect(pty.host.onData).not.toHaveBeenCalled();
    expect(pty.host.ptySpawn).not.toHaveBeenCalled();
  });

  it('without a folder starts no session; opening one spawns, closing it kills', async () => {
    const pty = fakePtyHost();
    render(<TerminalPanel inHost host={pty.host} />);
    await flush();
    expect(pty.host.ptySpawn).not.toHaveBeenCalled();
    act(() => workspace.setState({ root: '/w' }));
    await flush();
    expect(pty.host.ptySpawn).toHaveBeenCalledWith(expect.objectContaining({ cwd: '/w' }));
    pty.spawn.resolve({ id: 'p1' });
    await flush();
    expect(useTerminalStore.getState().activePtyId).toBe('p1');
    act(() => workspace.setState({ root: null }));
    await flush();
    expect(pty.host.ptyKill).toHaveBeenCalledWith('p1');
    expect(useTerminalStore.getState().activePtyId).toBeNull();
    expect(pty.listeners()).toBe(0);
  });

  it('unmounting kills the session', async () => {
    workspace.setState({ root: '/w' });
    const pty = fakePtyHost();
    const view = render(<TerminalPanel inHost host={pty.host} />);
    pty.spawn.resolve({ id: 'p9' });
    await flush();
    view.unmount();
    expect(pty.host.ptyKill).toHaveBeenCalledWith('p9');
  });
});
