import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BlameLine } from '../lib/hostCommands';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import {
  blameHover,
  blameKey,
  blameLabel,
  blameScopeClass,
  blameTouchedBy,
  cssString,
  escapeMarkdown,
  formatAge,
} from './blameCache';

const NOW = 1_700_000_000;
const line = (over: Partial<BlameLine> = {}): BlameLine => ({
  line: 1,
  sha: 'abc1234',
  sha_full: 'abc1234'.padEnd(40, '0'),
  author: 'Ada',
  author_email: 'ada@example.com',
  summary: 'Fix it',
  commit_time: NOW - 3 * 3600,
  local_marker: false,
  ...over,
});

describe('formatAge', () => {
  it.each([
    [NOW - 59, 'just now'],
    [NOW - 60, '1m ago'],
    [NOW - 3599, '59m ago'],
    [NOW - 3 * 3600, '3h ago'],
    [NOW - 29 * 86_400, '29d ago'],
    [NOW - 45 * 86_400, '1mo ago'],
    [NOW - 400 * 86_400, '1y ago'],
    [NOW + 100, 'just now'],
    [0, ''],
    [-5, ''],
  ])('%d seconds is %j', (seconds, label) => {
    expect(formatAge(seconds, NOW)).toBe(label);
  });
});

describe('labels and hovers', () => {
  it.each([
    [
      'a 21-character author is cut to 9 and an ellipsis',
      line({ author: 'Bartholomew Q. Jenkins' }),
      'Bartholom… · 3h ago',
    ],
    ['an author of exactly 10 characters is kept', line({ author: ' Ada Byron1 ' }), 'Ada Byron1 · 3h ago'],
    ['a local edit', line({ local_marker: true }), '· uncommitted'],
    ['no age', line({ commit_time: 0 }), 'Ada'],
    ['no author', line({ author: '  ' }), '3h ago'],
    ['neither', line({ author: '', commit_time: 0 }), ''],
  ])('%s', (_, l, label) => {
    expect(blameLabel(l, NOW)).toBe(label);
  });

  it('hovers a local edit with the uncommitted text', () => {
    expect(blameHover(line({ local_marker: true }), NOW)).toBe(
      "**Uncommitted change**\n\nThis line has local edits that aren't in any commit yet.",
    );
  });

  it('escapes markdown in summary, author and e-mail, and dates the commit in UTC', () => {
    const hover = blameHover(
      line({ summary: 'fix_up (parser).', author: 'a*b', author_email: 'x_y@z.io', commit_time: 86_400 }),
      86_400 * 2,
    );
    expect(hover).toBe('**fix\\_up \\(parser\\)\\.**\n\n`abc1234` · a\\*b <x\\_y@z\\.io>\n1970-01-02 · 1d ago');
  });

  it('says "(no summary)" and leaves out date, age and e-mail when absent', () => {
    expect(blameHover(line({ summary: '', author_email: '', commit_time: 0 }), NOW)).toBe(
      '**(no summary)**\n\n`abc1234` · Ada\n',
    );
  });

  it.each([
    ['\\`*_{}[]()#+-.!', '\\\\\\`\\*\\_\\{\\}\\[\\]\\(\\)\\#\\+\\-\\.\\!'],
    ['plain text', 'plain text'],
  ])('escapeMarkdown(%j)', (text, escaped) => {
    expect(escapeMarkdown(text)).toBe(escaped);
  });

  it('quotes and backslashes are escaped for CSS', () => {
    expect(cssString('say "hi" \\ bye')).toBe('say \\"hi\\" \\\\ bye');
  });

  it('builds the scope class and the cache key', () => {
    expect(blameScopeClass('/w/src/a-b.ts')).toBe('velmar-blame-scope-_w_src_a_b_ts');
    expect(blameKey('/p', 'short')).toBe('/p::5::short');
    const long = 'x'.repeat(40) + 'abcdefghijklmnopqrstuvwxyz012345';
    expect(blameKey('/p', long)).toBe(`/p::72::abcdefghijklmnopqrstuvwxyz012345`);
  });
});

describe('fetchBlame', () => {
  let answers = 0;
  beforeEach(() => {
    answers = 0;
    vi.spyOn(console, 'log').mockImplementation(() => {});
    installFakeBridge((cmd) => {
      if (cmd !== 'git_blame') throw `unexpected ${cmd}`;
      answers += 1;
      return [line({ line: answers })];
    });
  });
  afterEach(() => removeFakeBridge());

  const load = async () => {
    vi.resetModules();
    return import('./blameCache');
  };

  it('asks once per text and logs the time', async () => {
    const b = await load();
    const first = await b.fetchBlame('/w/a.ts', 'one');
    expect(await b.fetchBlame('/w/a.ts', 'one')).toBe(first);
    await b.fetchBlame('/w/a.ts', 'two');
    expect(answers).toBe(2);
    expect(console.log).toHaveBeenCalledWith(
      expect.stringMatching(/^\[info\] blame: blame for a\.ts → 1 lines in \d+ms$/),
    );
  });

  it('the 65th text evicts the first even if it was used a moment ago', async () => {
    const b = await load();
    await b.fetchBlame('/w/a.ts', 't0');
    for (let i = 1; i < 64; i++) await b.fetchBlame('/w/a.ts', `t${i}`);
    await b.fetchBlame('/w/a.ts', 't0');
    expect(answers).toBe(64);
    await b.fetchBlame('/w/a.ts', 't64');
    await b.fetchBlame('/w/a.ts', 't1');
    expect(answers).toBe(65);
    await b.fetchBlame('/w/a.ts', 't0');
    expect(answers).toBe(66);
  });

  it('forgetBlame drops only that file; clearBlameCache drops all', async () => {
    const b = await load();
    await b.fetchBlame('/w/a.ts', 'x');
    await b.fetchBlame('/w/a.tsx', 'x');
    b.forgetBlame('/w/a.ts');
    await b.fetchBlame('/w/a.ts', 'x');
    await b.fetchBlame('/w/a.tsx', 'x');
    expect(answers).toBe(3);
    b.clearBlameCache();
    await b.fetchBlame('/w/a.tsx', 'x');
    expect(answers).toBe(4);
  });
});

describe('blameTouchedBy', () => {
  const file = '/w/src/a.ts';
  it.each<[string, string, string | null, boolean]>([
    ['the file itself', '/w/src/a.ts', '/w', true],
    // The watcher names the root for any change, a commit in a terminal included.
    ["the watcher's event for the root", '/w', '/w', true],
    ['a folder around the file (removed or renamed)', '/w/src', '/w', true],
    ['inside the repository folder', '/w/.git/refs/heads/main', '/w', true],
    ['the repository folder, root given with a slash', '/w/.git', '/w/', true],
    ['another file', '/w/src/b.ts', '/w', false],
    ['a file whose name starts the same', '/w/src/a.ts.bak', '/w', false],
    ['a sibling folder named like the repository', '/w/.github/x', '/w', false],
    ['no workspace: only the file and its folders', '/w/.git/index', null, false],
  ])('%s', (_name, changed, root, want) => {
    expect(blameTouchedBy({ kind: 'modify', path: changed }, file, root)).toBe(want);
  });
});
