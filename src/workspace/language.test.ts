// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { baseName, isSameOrInside, languageForPath, parentDir } from './language';

describe('languageForPath', () => {
  it.each([
    ['/w/App.TSX', 'typescript'],
    ['/w/index.ts', 'typescript'],
    ['/w/a.jsx', 'javascript'],
    ['/w/Makefile', 'plaintext'],
    ['/w/.env', 'plaintext'],
    ['/w/archive.tar.gz', 'plaintext'],
    ['/w/deploy.sh', 'shell'],
    ['/w/ci.YML', 'yaml'],
    ['/w/Cargo.toml', 'toml'],
    ['/w/main.cpp', 'cpp'],
    ['/w/x.h', 'plaintext'],
    // The dot of a folder name counts when the file has none.
    ['/w/v1.2/README', 'plaintext'],
    ['/w/my.md/notes', 'plaintext'],
    ['/w/dir.sh/run', 'plaintext'],
  ])('%s is %s', (path, language) => {
    expect(languageForPath(path)).toBe(language);
  });
});

describe('path helpers', () => {
  it.each([
    ['/w/src/a.ts', 'a.ts', '/w/src'],
    ['/w/src/', 'src', '/w'],
    ['name', 'name', ''],
    ['/w', 'w', ''],
  ])('%s: name %s, parent %s', (path, name, parent) => {
    expect(baseName(path)).toBe(name);
    expect(parentDir(path)).toBe(parent);
  });

  it.each([
    ['/w/src', '/w/src', true],
    ['/w/src/a.ts', '/w/src', true],
    ['/w/src/a.ts', '/w/src/', true],
    ['/w/srcx/a.ts', '/w/src', false],
    ['/w', '/w/src', false],
  ])('%s inside %s: %s', (path, folder, inside) => {
    expect(isSameOrInside(path, folder)).toBe(inside);
  });
});
