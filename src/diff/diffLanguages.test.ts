// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { diffLanguageFor } from './diffLanguages';

describe('diffLanguageFor', () => {
  it.each([
    ['src/a.ts', 'typescript'],
    ['src/A.TSX', 'typescript'],
    ['x.mjs', 'plaintext'],
    ['a.jsx', 'javascript'],
    ['package.json', 'json'],
    ['README.md', 'markdown'],
    ['a.scss', 'scss'],
    ['main.rs', 'rust'],
    ['a.b.py', 'python'],
    ['ci.YML', 'yaml'],
    ['Cargo.toml', 'toml'],
    ['run.sh', 'shell'],
    ['q.sql', 'sql'],
    ['x.cpp', 'cpp'],
    ['Makefile', 'plaintext'],
    ['a.constructor', 'plaintext'],
    ['dir.ts/file', 'plaintext'],
  ])('%s → %s', (path, want) => expect(diffLanguageFor(path)).toBe(want));
});
