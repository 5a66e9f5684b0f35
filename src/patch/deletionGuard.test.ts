import { afterEach, describe, expect, it } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import type { PatchOp } from '../agents/agentOutput';
import { create, del, installDisk, loadGuards, numbered, patchOf, update } from './testDisk';

afterEach(() => removeFakeBridge());

const P = 'src/a.ts';
const text = (lines: string[]) => `${lines.join('\n')}\n`;
const without = (lines: string[], ...drop: number[]) => lines.filter((_, i) => !drop.includes(i));
const exportsFile = (names: string[], filler: number) => [
  ...names.map((n) => `export function ${n}(input: string) { return input; }`),
  ...numbered(filler),
];

const L8 = numbered(8);
const L10 = numbered(10);
const L11 = numbered(11);
const E40 = exportsFile(['formatDate'], 39);
const E2 = exportsFile(['formatDate', 'parseDate'], 8);
const COMPONENT = [
  'export function Card({ title }: { title: string }) {',
  '  const label = title.toUpperCase();',
  '  const width = label.length * 8;',
  '  const height = width / 2 + 10;',
  '  const style = { width, height };',
  '  return (',
  '    <div style={style}>{label}</div>',
  '  );',
  '}',
];
const STUBBED = COMPONENT.map((l) => (l.includes('<div') ? '    null' : l))
  .join('\n')
  .replace('return (\n    null\n  );', 'return null;');

type Expect = null | { severity: string; summary: string; detail?: string; vanished?: string[]; deleted?: number };

const UPDATE_CASES: { name: string; disk: string; next: string; want: Expect }[] = [
  { name: 'seven non-blank lines are never examined', disk: text(numbered(7)), next: '', want: null },
  {
    name: 'eight lines all gone',
    disk: text(L8),
    next: '',
    want: {
      severity: 'critical',
      summary: 'Suspicious deletion: 100% of file removed (8/8 lines)',
      detail:
        "100% of the original file's non-blank lines do not appear in the proposed version (8 of 8 lines). The patch is closer to a rewrite than an edit.",
      deleted: 8,
    },
  },
  {
    name: 'a ratio of exactly 0.1 warns',
    disk: text(L10),
    next: text(without(L10, 3)),
    want: {
      severity: 'warning',
      summary: 'Deletion warning: 10% of file removed (1/10 lines)',
      detail:
        "10% of the original file's non-blank lines (1 of 10) are missing from the proposed version. Verify the deletions are intentional.",
      deleted: 1,
    },
  },
  { name: 'a ratio just under 0.1 passes', disk: text(L11), next: text(without(L11, 3)), want: null },
  {
    name: 'a ratio of exactly 0.5 is critical',
    disk: text(L10),
    next: text(without(L10, 0, 1, 2, 3, 4)),
    want: { severity: 'critical', summary: 'Suspicious deletion: 50% of file removed (5/10 lines)', deleted: 5 },
  },
  {
    name: 'a ratio just under 0.5 warns',
    disk: text(L10),
    next: text(without(L10, 0, 1, 2, 3)),
    want: { severity: 'warning', summary: 'Deletion warning: 40% of file removed (4/10 lines)', deleted: 4 },
  },
  {
    name: 'reordered and re-indented lines are not deleted',
    disk: text(L10),
    next: text([...L10].reverse().map((l) => `    ${l}`)),
    want: null,
  },
  {
    name: 'one vanished export of forty lines',
    disk: text(E40),
    next: text(E40.slice(1)),
    want: {
      severity: 'warning',
      summary: 'Deletion warning: 1 exported symbol removed · 3% of file removed (1/40 lines)',
      detail:
        'Exported symbol disappeared from the file: `formatDate`. Either the patch is intentionally removing exports (the goal should justify this) or the implementer dropped them by accident.',
      vanished: ['formatDate'],
    },
  },
  {
    name: 'two vanished exports are critical even when few lines go',
    disk: text(E2),
    next: text([...E2.slice(2), 'function formatDate() {}', 'function parseDate() {}']),
    want: {
      severity: 'critical',
      summary: 'Suspicious deletion: 2 exported symbols removed · 20% of file removed (2/10 lines)',
      vanished: ['formatDate', 'parseDate'],
    },
  },
  {
    name: 'a render stubbed to null',
    disk: text(COMPONENT),
    next: STUBBED,
    want: {
      severity: 'critical',
      summary: 'Suspicious deletion: rendering stubbed to empty · 33% of file removed (3/9 lines)',
    },
  },
  {
    name: 'an empty render that was already on disk is no stub-out',
    disk: text([...COMPONENT, 'export function Nothing() { return null; }']),
    next: text([...COMPONENT, 'export function Nothing() { return null; }', 'export const extra = 1;']),
    want: null,
  },
  {
    name: 'a vanished default export is not named',
    disk: text(['export default function Page() {', ...numbered(8), '}']),
    next: text(['function Page() {', ...numbered(8), '}']),
    want: {
      severity: 'warning',
      summary: 'Deletion warning: 1 exported symbol removed · 10% of file removed (1/10 lines)',
      vanished: ['Page'],
    },
  },
];

describe('deletion guard on updates', () => {
  it.each(UPDATE_CASES)('$name', async ({ disk, next, want }) => {
    installDisk({ [P]: disk });
    const g = await loadGuards();
    const findings = await g.runDeletionGuard(patchOf(update(P, next)));
    if (want === null) return expect(findings).toEqual([]);
    expect(findings).toHaveLength(1);
    const [f] = findings;
    expect(f.severity).toBe(want.severity);
    expect(f.summary).toBe(want.summary);
    if (want.detail !== undefined) expect(f.detail).toBe(want.detail);
    if (want.vanished !== undefined) expect(f.vanishedSymbols).toEqual(want.vanished);
    if (want.deleted !== undefined) expect(f.stats.deletedLines).toBe(want.deleted);
  });

  it('joins the reasons in order and keeps the samples as they stand', async () => {
    const disk = text(
      COMPONENT.map((l) => l.replace('export function Card', 'export function Card')).concat('export const size = 3;'),
    );
    installDisk({ [P]: disk });
    const g = await loadGuards();
    const [f] = await g.runDeletionGuard(patchOf(update(P, STUBBED)));
    expect(f.detail.split('\n\n').map((r) => r.slice(0, 24))).toEqual([
      'The proposed file appear',
      'Exported symbol disappea',
      '40% of the original file',
    ]);
    expect(f.sampleDeletedLines).toEqual(['    <div style={style}>{label}</div>', 'export const size = 3;']);
    expect(f.stats).toEqual({ beforeLines: 10, afterLines: 7, deletedLines: 4, deletedRatio: 0.4 });
  });

  it('judges a create over an existing file as an update, and a create of a new file not at all', async () => {
    installDisk({ [P]: text(L8) });
    const g = await loadGuards();
    const findings = await g.runDeletionGuard(patchOf(create(P, ''), create('src/new.ts', '')));
    expect(findings.map((f) => [f.path, f.summary])).toEqual([
      [P, 'Suspicious deletion: 100% of file removed (8/8 lines)'],
    ]);
  });
});

describe('deletion guard on deletes', () => {
  const CASES: { name: string; lines: string[]; severity: string; summary: string }[] = [
    {
      name: '20 lines without exports',
      lines: numbered(20),
      severity: 'warning',
      summary: 'Deletes entire file (20 non-blank lines)',
    },
    {
      name: '21 lines',
      lines: numbered(21),
      severity: 'critical',
      summary: 'Deletes entire file (21 non-blank lines)',
    },
    {
      name: 'one export at any size',
      lines: ['export const a = 1;', 'const b = 2;'],
      severity: 'critical',
      summary: 'Deletes entire file (2 non-blank lines, 1 exported symbol)',
    },
    {
      name: 'two exports',
      lines: ['export const a = 1;', 'export { b as c, d };'],
      severity: 'critical',
      summary: 'Deletes entire file (2 non-blank lines, 3 exported symbols)',
    },
  ];
  it.each(CASES)('$name', async ({ lines, severity, summary }) => {
    installDisk({ [P]: text(['', ...lines, '   ']) });
    const g = await loadGuards();
    const [f] = await g.runDeletionGuard(patchOf(del(P)));
    expect(f).toMatchObject({ path: P, severity, summary });
    expect(f.detail).toBe(
      'The patch removes this file outright. Confirm this is intentional — the contents are recoverable only via Time Machine after Apply.',
    );
    expect(f.stats).toEqual({ beforeLines: lines.length, afterLines: 0, deletedLines: lines.length, deletedRatio: 1 });
  });

  it('samples the first five long, non-trivial lines and the first five exports', async () => {
    const lines = [
      'import x from "y";',
      '// a long comment line',
      '});',
      'short',
      ...exportsFile(['a', 'b', 'c', 'd', 'e', 'f'], 0),
    ];
    installDisk({ [P]: text(lines) });
    const g = await loadGuards();
    const [f] = await g.runDeletionGuard(patchOf(del(P)));
    expect(f.sampleDeletedLines).toEqual(lines.slice(4, 9));
    expect(f.vanishedSymbols).toEqual(['a', 'b', 'c', 'd', 'e']);
  });

  it('gives nothing for renames, unreadable files and missing files', async () => {
    installDisk({});
    const g = await loadGuards();
    const ops: PatchOp[] = [{ kind: 'rename', from: P, to: 'b.ts' }, del('gone.ts'), update('gone.ts', '')];
    expect(await g.runDeletionGuard(patchOf(...ops))).toEqual([]);
  });
});

describe('deletionExportNames and exportedSymbols differ as intended', () => {
  const CASES: { src: string; deletion: string[]; preservation: string[] }[] = [
    { src: 'export default function Page() {}', deletion: ['Page'], preservation: ['default', 'Page'] },
    { src: 'export default async function Page() {}', deletion: [], preservation: ['default', 'Page'] },
    { src: 'export default class Shape {}', deletion: ['Shape'], preservation: ['default', 'Shape'] },
    { src: 'export default { a: 1 };', deletion: [], preservation: ['default'] },
    { src: 'export interface Props {}\nexport enum Mode {}', deletion: [], preservation: ['Props', 'Mode'] },
    { src: 'export type Id = string;\nexport namespace NS {}', deletion: [], preservation: ['Id', 'NS'] },
    { src: 'export abstract class Base {}', deletion: [], preservation: ['Base'] },
    { src: 'export async function load() {}', deletion: ['load'], preservation: ['load'] },
    { src: 'reexport const hidden = 1;', deletion: ['hidden'], preservation: [] },
    { src: 'export { a, b as c, 9bad, }', deletion: ['a', 'c'], preservation: ['a', 'c'] },
    {
      src: 'export const $store = 1; export let _x = 2; export var y$ = 3;',
      deletion: ['$store', '_x', 'y$'],
      preservation: ['$store', '_x', 'y$'],
    },
  ];
  it.each(CASES)('$src', async ({ src, deletion, preservation }) => {
    const g = await loadGuards();
    expect(g.deletionExportNames(src)).toEqual(deletion);
    expect([...g.exportedSymbols(src)]).toEqual(preservation);
  });
});

describe('isTrivialLine', () => {
  it.each([
    ['  });', true],
    ['],', true],
    ['import x from "y"', true],
    ['// note', true],
    ['', true],
    ['importance = 1', false],
    ['return x;', false],
  ])('%j → %s', async (line, want) => {
    const g = await loadGuards();
    expect(g.isTrivialLine(line)).toBe(want);
  });
});

describe('renderDeletionSection', () => {
  it('renders the empty list as the empty string', async () => {
    const g = await loadGuards();
    expect(g.renderDeletionSection([])).toBe('');
  });

  it('renders heading, introduction and one block per finding', async () => {
    const g = await loadGuards();
    const text = g.renderDeletionSection([
      {
        path: 'src/a.ts',
        severity: 'critical',
        summary: 'S',
        detail: 'D1\n\nD2',
        sampleDeletedLines: ['  gone();'],
        vanishedSymbols: ['a', 'b'],
        stats: { beforeLines: 1, afterLines: 0, deletedLines: 1, deletedRatio: 1 },
      },
      {
        path: 'b.ts',
        severity: 'warning',
        summary: 'T',
        detail: 'E',
        sampleDeletedLines: [],
        vanishedSymbols: [],
        stats: { beforeLines: 1, afterLines: 1, deletedLines: 0, deletedRatio: 0 },
      },
    ]);
    expect(text).toBe(
      [
        '## Deletion-guard observations (deterministic pre-check)',
        '',
        'A programmatic diff of the proposed patch against the current files found the following. Treat these as factual observations, not opinions. If the deletions are not clearly justified by the plan goal, mark the verdict `needs_changes` and request the implementer keep the existing code that should not have been removed.',
        '',
        '### CRITICAL — src/a.ts',
        'S',
        '',
        'D1\n\nD2',
        '',
        'Symbols removed: `a`, `b`',
        '',
        'Sample lines that disappeared from the original (not in the proposed file):',
        '```',
        '  gone();',
        '```',
        '',
        '### WARNING — b.ts',
        'T',
        '',
        'E',
        '',
      ].join('\n'),
    );
  });
});
