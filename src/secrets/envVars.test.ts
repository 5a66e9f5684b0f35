// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  DOTENV_END,
  DOTENV_START,
  encodeDotenvValue,
  envVarNameError,
  envVarsService,
  fnv1aHex,
  managedBlock,
  withGitignoreEntry,
  withManagedBlock,
} from './envVars';

describe('fnv1aHex', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
  ])('%j → %s', (text, hex) => expect(fnv1aHex(text)).toBe(hex));

  it('names one service for a root with or without trailing slashes', () => {
    expect(envVarsService('app.velmar.ide', '/w/p')).toBe(`app.velmar.ide:env:${fnv1aHex('/w/p')}`);
    expect(envVarsService('app.velmar.ide', '/w/p//')).toBe(envVarsService('app.velmar.ide', '/w/p'));
  });
});

describe('names', () => {
  it.each([
    ['', 'Name cannot be empty.'],
    ['1ABC', 'Use letters, digits, and underscores only. Must start with a letter or underscore.'],
    ['MY-KEY', 'Use letters, digits, and underscores only. Must start with a letter or underscore.'],
    ['__velmar_index__', 'Reserved name. Pick something else.'],
    ['_a1', null],
    ['DATABASE_URL', null],
  ])('%j → %j', (name, error) => expect(envVarNameError(name)).toBe(error));
});

describe('the managed block', () => {
  it.each([
    ['abc123', 'abc123'],
    ['two words', '"two words"'],
    ['say "hi" \\o/', '"say \\"hi\\" \\\\o/"'],
    ['a#b', '"a#b"'],
    ['k=v', '"k=v"'],
    ['line1\nline2', '"line1\nline2"'],
    ['$HOME', '$HOME'],
  ])('writes %j as %j', (value, written) => expect(encodeDotenvValue(value)).toBe(written));

  it('is only the markers without variables', () => {
    expect(managedBlock([])).toBe(`${DOTENV_START}\n${DOTENV_END}`);
  });

  it('is added after other lines with one empty line, and a second save replaces only it', () => {
    const first = withManagedBlock('OTHER=1\n\n\n', managedBlock([['A', '1']]));
    expect(first).toBe(`OTHER=1\n\n${DOTENV_START}\nA=1\n${DOTENV_END}\n`);
    const edited = `${first}TAIL=2\n`;
    expect(withManagedBlock(edited, managedBlock([['B', 'x y']]))).toBe(
      `OTHER=1\n\n${DOTENV_START}\nB="x y"\n${DOTENV_END}\nTAIL=2\n`,
    );
  });

  it('is the whole file when the file is empty or blank', () => {
    expect(withManagedBlock('  \n', managedBlock([]))).toBe(`${DOTENV_START}\n${DOTENV_END}\n`);
  });
});

describe('the .gitignore entry', () => {
  it.each([
    ['', '# Added by Velmar — keep local secrets out of git.\n.env.local\n'],
    ['node_modules\n\n', 'node_modules\n# Added by Velmar — keep local secrets out of git.\n.env.local\n'],
    ['dist\n  .env.local  \n', null],
  ])('%j → %j', (current, next) => expect(withGitignoreEntry(current)).toBe(next));
});
