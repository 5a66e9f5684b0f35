import { beforeEach, describe, expect, it, vi } from 'vitest';

const ptyWrite = vi.fn(async () => null);
vi.mock('../lib/hostCommands', () => ({ hostCommands: { ptyWrite: (...a: unknown[]) => ptyWrite(...(a as [])) } }));

const { runInTerminal, useTerminalStore } = await import('./useTerminalStore');

describe('runInTerminal', () => {
  beforeEach(() => {
    ptyWrite.mockClear();
    useTerminalStore.setState({ activePtyId: null, pendingCommand: null });
  });

  it('keeps only the last command while no session is attached', () => {
    runInTerminal('a');
    runInTerminal('b');
    expect(useTerminalStore.getState().pendingCommand).toBe('b');
    expect(ptyWrite).not.toHaveBeenCalled();
  });

  it('types the command and a carriage return into the active session', () => {
    useTerminalStore.getState().setActivePtyId('p1');
    runInTerminal('ls -la');
    expect(ptyWrite).toHaveBeenCalledWith('p1', 'ls -la\r');
    expect(useTerminalStore.getState().pendingCommand).toBeNull();
  });

  it('swallows a failed write', async () => {
    ptyWrite.mockRejectedValueOnce('unknown pty' as never);
    useTerminalStore.getState().setActivePtyId('gone');
    expect(() => runInTerminal('x')).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
  });
});
