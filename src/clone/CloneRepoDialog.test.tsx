import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../test/fakeBridge';
import { CloneRepoDialog, type CloneDeps } from './CloneRepoDialog';

function setup(over: Partial<CloneDeps> = {}) {
  const clone = deferred<string>();
  const deps: CloneDeps = {
    insideHost: true,
    getHomeDir: async () => '/home/u',
    pathExistsUnscoped: async () => true,
    createDirUnscoped: async () => null,
    cloneRepo: vi.fn(() => clone.promise),
    cancelClone: vi.fn(async () => null),
    openFolder: vi.fn(async () => null),
    pickFolder: async () => '/picked',
    ...over,
  };
  const onClose = vi.fn();
  const view = render(<CloneRepoDialog open onClose={onClose} deps={deps} />);
  return { deps, onClose, clone, view };
}

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const urlField = () => screen.getByPlaceholderText('https://github.com/user/repo.git');

describe('CloneRepoDialog', () => {
  it('fills the default folder, previews the destination and clones the trimmed values', async () => {
    const { deps, onClose, clone } = setup();
    await flush();
    expect(screen.getByDisplayValue('/home/u/Velmar')).toBeInTheDocument();
    fireEvent.change(urlField(), { target: { value: '  git@example.org:team/app.git ' } });
    expect(screen.getByText('/home/u/Velmar/app')).toBeInTheDocument();
    fireEvent.keyDown(urlField(), { key: 'Enter' });
    expect(deps.cloneRepo).toHaveBeenCalledWith('git@example.org:team/app.git', '/home/u/Velmar');
    expect(screen.getByRole('button', { name: /Cloning…/ })).toBeDisabled();
    clone.resolve('/home/u/Velmar/app');
    await flush();
    expect(deps.openFolder).toHaveBeenCalledWith('/home/u/Velmar/app');
    expect(onClose).toHaveBeenCalled();
  });

  it('shows the host message with its line breaks and keeps the values', async () => {
    const { clone } = setup();
    await flush();
    fireEvent.change(urlField(), { target: { value: 'https://example.org/x/nope' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clone' }));
    clone.reject('Repository not found.\n\nDouble-check the URL: https://example.org/x/nope');
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Repository not found.\n\nDouble-check the URL: https://example.org/x/nope');
    expect(urlField()).toHaveValue('https://example.org/x/nope');
    expect(screen.getByRole('button', { name: 'Clone' })).toBeEnabled();
  });

  it('a clone whose folder cannot be opened stays open with that error', async () => {
    const { clone } = setup({ openFolder: async () => Promise.reject('path does not exist: /x') });
    await flush();
    fireEvent.change(urlField(), { target: { value: 'https://example.org/x/y' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clone' }));
    clone.resolve('/x');
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('path does not exist: /x');
  });

  it('Cancel while busy ends the clone, closes, and ignores its later answer', async () => {
    const { deps, onClose, clone } = setup();
    await flush();
    fireEvent.change(urlField(), { target: { value: 'https://example.org/x/y' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clone' }));
    const backdrop = screen.getByTestId('clone-backdrop');
    fireEvent.mouseDown(backdrop);
    fireEvent.keyDown(urlField(), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getAllByRole('button', { name: 'Cancel' })[1]);
    expect(deps.cancelClone).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(1);
    clone.resolve('/home/u/Velmar/y');
    await flush();
    expect(deps.openFolder).not.toHaveBeenCalled();
  });

  it('reopening after a failure shows no stale error and keeps the typed address', async () => {
    const { clone, view, deps } = setup();
    await flush();
    fireEvent.change(urlField(), { target: { value: 'https://example.org/x/y' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clone' }));
    clone.reject('git clone failed.');
    await flush();
    view.rerender(<CloneRepoDialog open={false} onClose={() => {}} deps={deps} />);
    view.rerender(<CloneRepoDialog open onClose={() => {}} deps={deps} />);
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(urlField()).toHaveValue('https://example.org/x/y');
  });

  it('the folder button is only there inside the host and sets the picked folder', async () => {
    setup();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Pick folder' }));
    await flush();
    expect(screen.getByDisplayValue('/picked')).toBeInTheDocument();
  });

  it('outside the host proposes /tmp and offers no picker', async () => {
    setup({ insideHost: false });
    await flush();
    expect(screen.getByDisplayValue('/tmp')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Pick folder' })).toBeNull();
  });
});
