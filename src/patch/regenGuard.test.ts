import { afterEach, describe, expect, it } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { create, installDisk, loadGuards, numbered, patchOf, update } from './testDisk';

afterEach(() => removeFakeBridge());

const P = 'src/list.ts';
const text = (lines: string[]) => lines.join('\n');
const BASE = numbered(12, 'const item');
const reindent = (lines: string[], n: number) => lines.map((l, i) => (i < n ? `  ${l}` : l));
const respace = (lines: string[], n: number) =>
  lines.map((l, i) => (i < n ? l.replace(' = ', '=').replace('(', ' ( ') : l));
const edit = (lines: string[], n: number) => lines.map((l, i) => (i >= lines.length - n ? `${l} // changed` : l));

const CASES: {
  name: string;
  disk: string[];
  next: string[];
  want: null | { raw: number; semantic: number; summary: string };
}[] = [
  {
    name: 'ten re-indented lines are pure noise',
    disk: BASE,
    next: reindent(BASE, 10),
    want: {
      raw: 20,
      semantic: 0,
      summary: '20 lines reformatted but nothing actually changed semantically — pure noise diff.',
    },
  },
  {
    name: 'spacing around punctuation is noise',
    disk: BASE,
    next: edit(respace(BASE, 6), 2),
    want: { raw: 16, semantic: 4, summary: '16 lines touched but only 4 have real changes — 12 are formatting noise.' },
  },
  { name: 'a seven-line file is never examined', disk: numbered(7), next: reindent(numbered(7), 7), want: null },
  {
    name: 'eight lines, blank ones counted',
    disk: [...numbered(6), '', ''],
    next: reindent([...numbered(6), '', ''], 6),
    want: {
      raw: 12,
      semantic: 0,
      summary: '12 lines reformatted but nothing actually changed semantically — pure noise diff.',
    },
  },
  {
    name: 'eight semantic changes are real work',
    disk: BASE,
    next: edit(reindent(BASE, 4), 4).map((l, i) => (i < 4 ? `${l}x` : l)),
    want: null,
  },
  { name: 'fewer than five noise lines', disk: BASE, next: edit(reindent(BASE, 2), 3), want: null },
  { name: 'a dense change of a small file', disk: numbered(8), next: edit(reindent(numbered(8), 5), 3), want: null },
];

describe('regeneration guard', () => {
  it.each(CASES)('$name', async ({ disk, next, want }) => {
    installDisk({ [P]: text(disk) });
    const g = await loadGuards();
    const findings = await g.runRegenGuard(patchOf(update(P, text(next))));
    if (want === null) return expect(findings).toEqual([]);
    expect(findings).toHaveLength(1);
    expect(findings[0]).toMatchObject({
      path: P,
      severity: 'info',
      byteChanges: want.raw,
      semanticChanges: want.semantic,
      summary: want.summary,
    });
    expect(findings[0].reformatNoise).toBe(want.raw - want.semantic);
  });

  it('writes the detail, judges creates over existing files and skips missing ones', async () => {
    installDisk({ [P]: text(BASE) });
    const g = await loadGuards();
    const findings = await g.runRegenGuard(
      patchOf(create(P, text(reindent(BASE, 10))), update('gone.ts', ''), create('new.ts', '')),
    );
    expect(findings).toEqual([
      {
        path: P,
        severity: 'info',
        totalLines: 12,
        byteChanges: 20,
        semanticChanges: 0,
        reformatNoise: 20,
        summary: '20 lines reformatted but nothing actually changed semantically — pure noise diff.',
        detail: [
          'File: `src/list.ts` (12 non-blank lines).',
          "The implementer's update touches 20 lines, but a whitespace-normalized diff says only 0 of those have semantic differences. The other 20 are reformat noise — collapsed whitespace, moved line breaks, reordered properties, or rewritten comments.",
          'Not a correctness bug; nothing is lost. But it makes the patch hard to review (real change is hidden in noise) and silently mutates your formatting. If this matters, reject and re-prompt the implementer with "preserve existing formatting and only change <X>".',
        ].join('\n\n'),
      },
    ]);
  });

  it.each([
    ['  a   b  ', 'a b'],
    ['f ( x , y ) ;', 'f(x,y);'],
    ['a\t=\tb', 'a=b'],
    ['word_1  word2', 'word_1 word2'],
  ])('normalises %j to %j', async (line, want) => {
    const g = await loadGuards();
    expect(g.normaliseLine(line)).toBe(want);
  });

  it('renders the advisory section', async () => {
    const g = await loadGuards();
    expect(g.renderRegenSection([])).toBe('');
    const lines = g
      .renderRegenSection([
        {
          path: P,
          severity: 'info',
          totalLines: 1,
          byteChanges: 8,
          semanticChanges: 0,
          reformatNoise: 8,
          summary: 'S',
          detail: 'D',
        },
      ])
      .split('\n');
    expect(lines[0]).toBe('## Regen-guard observations (deterministic pre-check, advisory only)');
    expect(lines[2]).toMatch(/^A line-level diff against the on-disk files .* additional context\. Findings:$/);
    expect(lines.slice(4)).toEqual([`### INFO — ${P}`, 'S', '', 'D', '']);
  });
});
