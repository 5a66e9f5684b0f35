import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../test/fakeBridge';
import { NewProjectDialog, type NewProjectDeps } from './NewProjectDialog';

function deps(leftOnDisk: boolean) {
  const spawn = deferred<{ id: string }>();
  let created = false;
  const d: NewProjectDeps = {
    insideHost: true,
    getHomeDir: async () => '/home/u',
    pickFolder: async () => null,
    createDirUnscoped: vi.fn(async () => null),
    // The target exists once the generator has started writing.
    pathExistsUnscoped: vi.fn(async () => created && leftOnDisk),
    ptySpawn: vi.fn(() => spawn.promise),
    ptyWrite: vi.fn(async () => {
      created = true;
      return null;
    }),
    ptyKill: vi.fn(async () => null),
    ptyAck: vi.fn(async () => null),
    onData: vi.fn(async () => () => {}),
    openFolder: vi.fn(async () => null),
    showTerminalTab: vi.fn(),
    makeNonce: () => 'N1',
  };
  return { d, spawn };
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

describe('Stop in the new-project dialog', () => {
  it.each([
    [true, '/home/u/Projects/my-app is left on disk'],
    [false, 'nothing was left on disk'],
  ])('ends the generator and says the project was not created (left on disk: %s)', async (left, says) => {
    const { d, spawn } = deps(left);
    const onClose = vi.fn();
    render(<NewProjectDialog open onClose={onClose} deps={d} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await flush();
    spawn.resolve({ id: 's1' });
    await flush();
    expect(d.ptyWrite).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await flush();
    expect(d.ptyKill).toHaveBeenCalledWith('s1');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('alert')).toHaveTextContent('Stopped. The project was not created');
    expect(screen.getByRole('alert')).toHaveTextContent(says);
    // Now the button closes the dialog.
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onClose).toHaveBeenCalled();
  });
});

describe('Create after the time limit', () => {
  it('ends the earlier generator and its shell before the new one starts', async () => {
    vi.useFakeTimers();
    try {
      const { d } = deps(false);
      let n = 0;
      const order: string[] = [];
      d.ptySpawn = vi.fn(async () => {
        n += 1;
        order.push(`spawn s${n}`);
        return { id: `s${n}` };
      });
      d.ptyKill = vi.fn(async (id: string) => {
        order.push(`kill ${id}`);
        return null;
      });
      render(<NewProjectDialog open onClose={vi.fn()} deps={d} />);
      await flush();
      fireEvent.click(screen.getByRole('button', { name: 'Create' }));
      await flush();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(300_000);
      });
      expect(screen.getByRole('alert')).toHaveTextContent('taking longer than 5 minutes');
      expect(order).toStrictEqual(['spawn s1']);
      fireEvent.click(screen.getByRole('button', { name: 'Create' }));
      await flush();
      expect(order).toStrictEqual(['spawn s1', 'kill s1', 'spawn s2']);
    } finally {
      vi.useRealTimers();
    }
  });
});
