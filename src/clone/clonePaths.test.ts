// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { cloneFolderNamePreview, defaultCloneFolder, destinationPreview, type DefaultFolderDeps } from './clonePaths';

describe('cloneFolderNamePreview', () => {
  it.each<[string, string | null]>([
    ['https://example.org/team/app.git', 'app'],
    ['https://example.org/team/app/', 'app'],
    ['https://example.org/team/app.git/', 'app'],
    ['git@example.org:team/app.git', 'app'],
    ['git@example.org:app', 'app'],
    ['  https://example.org/team/my app  ', 'my app'],
    ['https://example.org/team/app.git.git', 'app.git'],
    ['git@example.org:', null],
    ['', null],
    ['   ', null],
  ])('%j', (url, want) => expect(cloneFolderNamePreview(url)).toBe(want));
});

describe('destinationPreview', () => {
  it.each<[string, string, string | null]>([
    ['/home/u/Velmar/', 'https://x.org/a/b.git', '/home/u/Velmar/b'],
    ['/home/u/Velmar', 'https://x.org/a/b', '/home/u/Velmar/b'],
    ['', 'https://x.org/a/b', null],
    ['/tmp', '', null],
  ])('%j + %j', (folder, url, want) => expect(destinationPreview(folder, url)).toBe(want));
});

describe('defaultCloneFolder', () => {
  const deps = (over: Partial<DefaultFolderDeps> = {}): DefaultFolderDeps => ({
    insideHost: true,
    getHomeDir: async () => '/home/u/',
    pathExistsUnscoped: async () => false,
    createDirUnscoped: vi.fn(async () => null),
    ...over,
  });

  it('is /tmp outside the host', async () => {
    expect(await defaultCloneFolder(deps({ insideHost: false }))).toBe('/tmp');
  });

  it('creates home/Velmar when it is missing', async () => {
    const d = deps();
    expect(await defaultCloneFolder(d)).toBe('/home/u/Velmar');
    expect(d.createDirUnscoped).toHaveBeenCalledWith('/home/u/Velmar');
  });

  it('keeps an existing folder without creating it', async () => {
    const d = deps({ pathExistsUnscoped: async () => true });
    expect(await defaultCloneFolder(d)).toBe('/home/u/Velmar');
    expect(d.createDirUnscoped).not.toHaveBeenCalled();
  });

  it('falls back to home when creating fails, and to nothing when home is unknown', async () => {
    expect(await defaultCloneFolder(deps({ createDirUnscoped: async () => Promise.reject('EACCES') }))).toBe(
      '/home/u/',
    );
    expect(await defaultCloneFolder(deps({ getHomeDir: async () => Promise.reject('no home') }))).toBe('');
  });
});
