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
    expect(screen.getByRole('alert').textContent).toBe(
      'Repository not found.\n\nDouble-check the URL: https://example.org/x/nope',
    );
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

  it('while busy only Cancel is live: backdrop and Escape do nothing, the fields are disabled', async () => {
    const { deps, onClose } = setup();
    await flush();
    fireEvent.change(urlField(), { target: { value: 'https://example.org/x/y' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clone' }));
    fireEvent.mouseDown(screen.getByTestId('clone-backdrop'));
    fireEvent.keyDown(urlField(), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(urlField()).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Pick folder' })).toBeDisabled();
    for (const button of screen.getAllByRole('button', { name: 'Cancel' })) expect(button).toBeEnabled();
    expect(deps.cancelClone).not.toHaveBeenCalled();
  });

  // [which Cancel, what the clone answers after it, the error box then shown]
  it.each<[string, number, { reject: string } | { resolve: string }, string | null]>([
    ['footer Cancel, cancelled', 1, { reject: 'Clone cancelled' }, null],
    ['header close, cancelled', 0, { reject: 'Clone cancelled' }, null],
    [
      'footer Cancel, git failed first',
      1,
      { reject: 'git clone failed.\n\nfatal: early EOF' },
      'git clone failed.\n\nfatal: early EOF',
    ],
  ])('%s: the dialog returns to its idle form', async (_, index, answer, shown) => {
    const { deps, onClose, clone } = setup();
    await flush();
    fireEvent.change(urlField(), { target: { value: 'https://example.org/x/y' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clone' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Cancel' })[index]);
    expect(deps.cancelClone).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: /Cloning…/ })).toBeDisabled();
    if ('reject' in answer) clone.reject(answer.reject);
    else clone.resolve(answer.resolve);
    await flush();
    expect(onClose).not.toHaveBeenCalled();
    expect(deps.openFolder).not.toHaveBeenCalled();
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(shown);
    expect(screen.getByRole('button', { name: 'Clone' })).toBeEnabled();
    expect(urlField()).toBeEnabled();
    expect(urlField()).toHaveValue('https://example.org/x/y');
    // Idle again: Cancel closes the dialog and ends nothing.
    fireEvent.click(screen.getAllByRole('button', { name: 'Cancel' })[1]);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(deps.cancelClone).toHaveBeenCalledTimes(1);
  });

  it('a clone that finished before the cancel reached git opens its folder', async () => {
    const { deps, onClose, clone } = setup();
    await flush();
    fireEvent.change(urlField(), { target: { value: 'https://example.org/x/y' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clone' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Cancel' })[1]);
    clone.resolve('/home/u/Velmar/y');
    await flush();
    expect(deps.openFolder).toHaveBeenCalledWith('/home/u/Velmar/y');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a cancel the host refuses shows its text while the clone goes on', async () => {
    const { clone } = setup({ cancelClone: async () => Promise.reject('not implemented yet: clone_cancel') });
    await flush();
    fireEvent.change(urlField(), { target: { value: 'https://example.org/x/y' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clone' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Cancel' })[1]);
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('not implemented yet: clone_cancel');
    expect(screen.getByRole('button', { name: /Cloning…/ })).toBeDisabled();
    clone.reject('Clone cancelled');
    await flush();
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
