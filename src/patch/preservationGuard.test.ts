import { afterEach, describe, expect, it } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { create, installDisk, loadGuards, numbered, patchOf, update } from './testDisk';

afterEach(() => removeFakeBridge());

const P = 'src/date.ts';
const FILE = [
  'export function formatDate(d: Date) { return d.toISOString(); }',
  'export function parseDate(s: string) { return new Date(s); }',
  ...numbered(3),
].join('\n');
const ONLY_PARSE = FILE.split('\n').slice(1).join('\n');
const NEITHER = numbered(3).join('\n');

const CRIT_FORMAT = {
  severity: 'critical',
  removedExports: ['formatDate'],
  preservedExports: ['parseDate'],
  summary: 'src/date.ts silently drops 1 exported symbol: `formatDate`.',
  detail:
    'An update to src/date.ts removes exported symbol that the goal did NOT ask to remove: `formatDate`. This is the "add became rewrite" failure mode — the implementer regenerated the file from scratch instead of editing it in place. The fix is to take the CURRENT file contents and ADD the new functionality alongside the existing exports, not to replace the file.',
};
const WARN_BOTH = {
  severity: 'warning',
  removedExports: ['formatDate', 'parseDate'],
  preservedExports: [],
  summary: 'src/date.ts removes 2 exports (`formatDate`, `parseDate`) — goal justifies the removal.',
  detail:
    'The patch drops exported symbols `formatDate`, `parseDate` from src/date.ts. The goal text references each removal explicitly, so this is intentional. Logged for visibility, not as a blocker.',
};

const CASES: { name: string; disk: string; next: string; goal: string; want: object | null }[] = [
  {
    name: 'an unasked removal is critical',
    disk: FILE,
    next: ONLY_PARSE,
    goal: 'add a weekday helper',
    want: CRIT_FORMAT,
  },
  {
    name: 'a removal verb in another sentence justifies nothing',
    disk: FILE,
    next: ONLY_PARSE,
    goal: 'Remove the old formatter. Keep formatDate working.',
    want: CRIT_FORMAT,
  },
  {
    name: 'one removal verb may name two exports',
    disk: FILE,
    next: NEITHER,
    goal: 'Drop formatDate and parseDate',
    want: WARN_BOTH,
  },
  {
    name: '"from scratch" justifies every removal',
    disk: FILE,
    next: NEITHER,
    goal: 'Write it from   scratch',
    want: WARN_BOTH,
  },
  {
    name: '"rewrite" justifies every removal',
    disk: FILE,
    next: NEITHER,
    goal: 'Rewrite the date module',
    want: WARN_BOTH,
  },
  {
    name: 'only the unjustified names are listed when one is asked for',
    disk: FILE,
    next: NEITHER,
    goal: 'get rid of parseDate',
    want: { ...CRIT_FORMAT, preservedExports: [] },
  },
  { name: 'nothing removed', disk: FILE, next: `${FILE}\nexport const extra = 1;`, goal: '', want: null },
  { name: 'no exports on disk', disk: NEITHER, next: '', goal: '', want: null },
  {
    name: 'Home goes with the default landing page',
    disk: 'export default function Home() { return <main/>; }',
    next: 'export default function Landing() { return <main/>; }',
    goal: 'Replace the default Next.js landing page with a dashboard',
    want: { severity: 'warning', removedExports: ['Home'], preservedExports: ['default'] },
  },
  {
    name: 'Home is kept without that goal',
    disk: 'export default function Home() { return <main/>; }',
    next: 'export default function Landing() { return <main/>; }',
    goal: 'Replace the header with a dashboard',
    want: { severity: 'critical', removedExports: ['Home'] },
  },
  {
    name: 'Home without the landing page',
    disk: 'export function Home() {}',
    next: 'export function Landing() {}',
    goal: 'remove the default nextjs welcome page',
    want: { severity: 'warning', removedExports: ['Home'] },
  },
  {
    name: 'a vanished default export is reported as default',
    disk: 'export default function Page() {}\nexport const a = 1;',
    next: 'function Page() {}\nexport const a = 1;',
    goal: '',
    want: { severity: 'critical', removedExports: ['default', 'Page'], preservedExports: ['a'] },
  },
  {
    name: '$store removed on request',
    disk: 'export const $store = 1;\nexport const store = 2;',
    next: 'export const store = 2;',
    goal: 'remove $store',
    want: { severity: 'warning', removedExports: ['$store'], preservedExports: ['store'] },
  },
  {
    name: 'naming $store does not justify removing store',
    disk: 'export const $store = 1;\nexport const store = 2;',
    next: '',
    goal: 'remove $store',
    want: { severity: 'critical', removedExports: ['store'], preservedExports: [] },
  },
  {
    name: 'a name inside a longer word is not named',
    disk: 'export const parse = 1;',
    next: '',
    goal: 'remove parseDate',
    want: { severity: 'critical', removedExports: ['parse'] },
  },
];

describe('preservation guard', () => {
  it.each(CASES)('$name', async ({ disk, next, goal, want }) => {
    installDisk({ [P]: disk });
    const g = await loadGuards();
    const findings = await g.runPreservationGuard(patchOf(update(P, next)), goal);
    if (want === null) return expect(findings).toEqual([]);
    expect(findings).toHaveLength(1);
    expect(findings[0]).toMatchObject({ path: P, ...want });
  });

  it('judges a create over an existing file like an update and skips unreadable files', async () => {
    installDisk({ [P]: FILE });
    const g = await loadGuards();
    const findings = await g.runPreservationGuard(
      patchOf(create(P, ONLY_PARSE), update('missing.ts', ''), create('new.ts', '')),
      '',
    );
    expect(findings).toEqual([{ path: P, ...CRIT_FORMAT }]);
  });
});

describe('isRemovalJustified', () => {
  it.each([
    ['formatDate', 'please DELETE formatDate now', true],
    ['formatDate', 'formatDate should be removed', false],
    ['formatDate', 'replace entire file', true],
    ['formatDate', 'replace the whole thing', true],
    ['formatDate', 'regenerate', true],
    ['formatDate', 'rewrites are bad, keep formatDate', false],
    ['a.b', 'remove axb', false],
    ['home', 'remove default page', true],
    ['home', 'remove the default landing welcome page', true],
    ['home', 'remove the page', false],
  ])('%s with %j → %s', async (name, goal, want) => {
    const g = await loadGuards();
    expect(g.isRemovalJustified(name, goal)).toBe(want);
  });
});

describe('renderPreservationSection', () => {
  it('renders nothing for no findings and the still-present names when there are any', async () => {
    const g = await loadGuards();
    expect(g.renderPreservationSection([])).toBe('');
    const text = g.renderPreservationSection([
      { path: P, severity: 'critical', removedExports: ['a'], preservedExports: ['b', 'c'], summary: 'S', detail: 'D' },
      { path: 'x.ts', severity: 'warning', removedExports: ['a'], preservedExports: [], summary: 'T', detail: 'E' },
    ]);
    expect(text.split('\n')).toEqual([
      '## Preservation-guard observations (deterministic pre-check)',
      '',
      'A programmatic scan compared exported symbols in the current files against the proposed patch. Any CRITICAL finding means the patch silently drops exports the user did not ask to remove — the classic "add became rewrite" regression. The Reviewer MUST mark such patches `needs_changes` and instruct the implementer to PRESERVE the listed exports (typically by copying the original file content and adding the new functionality alongside, rather than regenerating the file from scratch).',
      '',
      '### CRITICAL — src/date.ts',
      'S',
      '',
      'D',
      '',
      'Still present in the patch: `b`, `c`',
      '',
      '### WARNING — x.ts',
      'T',
      '',
      'E',
      '',
    ]);
  });
});

describe('exportedSymbols and the blanks after "export default"', () => {
  it.each([
    ['export default function () {}', []],
    ['export default  function () {}', []],
    ['export default \t async  function () {}', []],
    ['export default   class {}', []],
    ['export default  function  Page() {}', ['default', 'Page']],
    ['export default   App;', ['default']],
  ])('%j gives %j', async (text, names) => {
    const { exportedSymbols } = await import('./preservationGuard');
    expect([...exportedSymbols(text)].sort()).toEqual([...names].sort());
  });
});
