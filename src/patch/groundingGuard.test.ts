import { afterEach, describe, expect, it } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import type { PatchOp } from '../agents/agentOutput';
import { create, del, installDisk, loadGuards, numbered, patchOf, update } from './testDisk';

afterEach(() => removeFakeBridge());

const PAGE = 'src/page.tsx';
const DISK = {
  [PAGE]: 'export const title = "Hello world";\nconst x = 1;\nconst y = 2;\nconst z = 3;\n',
  'src/b.ts': 'const legacyName = 1;',
};
const run = async (goal: string, ...ops: PatchOp[]) => {
  installDisk(DISK);
  const g = await loadGuards();
  return g.runGroundingGuard(patchOf(...(ops.length ? ops : [update(PAGE, DISK[PAGE])])), goal);
};
const summaries = (fs: { kind: string; summary: string }[]) => fs.map((f) => `${f.kind}: ${f.summary}`);

describe('grounding guard: replace patterns', () => {
  const CASES: { goal: string; want: string[] }[] = [
    { goal: 'Change "Hello world" to "Bye"', want: [] },
    {
      goal: "Change the title 'Welcome' to 'Bye'",
      want: [
        'replace_pattern_unmet: Goal asks to change `Welcome` but it does not appear in any file the patch touches',
      ],
    },
    {
      goal: "change the title from 'Welcome' to 'Bye'",
      want: [
        'replace_pattern_unmet: Goal asks to change `Welcome` but it does not appear in any file the patch touches',
        'replace_pattern_unmet: Goal asks to change (from … to …) `Welcome` but it does not appear in any file the patch touches',
      ],
    },
    {
      goal: 'RENAME `oldName` TO `newName`',
      want: [
        'replace_pattern_unmet: Goal asks to rename `oldName` but it does not appear in any file the patch touches',
        'backtick_symbol_missing: Symbol `oldName` mentioned in the goal does not appear in any patched file',
        'backtick_symbol_missing: Symbol `newName` mentioned in the goal does not appear in any patched file',
      ],
    },
    {
      goal: 'replace "Nope" with "A" and then replace "Nope" with "B"',
      want: ['replace_pattern_unmet: Goal asks to replace `Nope` but it does not appear in any file the patch touches'],
    },
    { goal: 'change "Nope"\n to "A"', want: [] },
    {
      goal: 'change the "Nope" label into "A"',
      want: ['replace_pattern_unmet: Goal asks to change `Nope` but it does not appear in any file the patch touches'],
    },
    {
      goal: "change 'Nope' a→b 'A'",
      want: ['replace_pattern_unmet: Goal asks to change `Nope` but it does not appear in any file the patch touches'],
    },
    { goal: "change 'Nope' → 'A'", want: [] },
    { goal: 'exchange "Nope" to "A"', want: [] },
    { goal: `replace "${'x'.repeat(81)}" with "A"`, want: [] },
  ];
  it.each(CASES)('$goal', async ({ goal, want }) => {
    expect(summaries(await run(goal))).toEqual(want);
  });

  it('writes the exact finding, cutting the goal and the literal', async () => {
    const literal = `Nope${'n'.repeat(45)}`;
    const goal = `replace '${literal}' with "Fine" ${'y'.repeat(200)}`;
    const ops = ['a.ts', 'b.ts', 'c.ts', 'd.ts', 'e.ts', 'f.ts'].map((p) => update(p, ''));
    const [f] = await run(goal, ...ops, update('a.ts', 'again'), { kind: 'rename', from: 'g.ts', to: 'h.ts' });
    expect(f).toEqual({
      path: '',
      severity: 'critical',
      kind: 'replace_pattern_unmet',
      summary: `Goal asks to replace \`${literal.slice(0, 39)}…\` but it does not appear in any file the patch touches`,
      detail: [
        `Goal text: "${goal.slice(0, 199)}…"`,
        `The literal \`${literal}\` is required for this edit to be meaningful, but a search through the current contents of every file this patch modifies came up empty. The implementer cannot actually be performing the requested change — it is most likely fabricating a plausible-looking file from the goal description.`,
        `Expected behavior: the implementer should report that \`${literal}\` was not found and ask for clarification, not silently produce a file containing \`Fine\`.`,
      ].join('\n'),
      evidence: ['searched: a.ts', 'searched: b.ts', 'searched: c.ts', 'searched: d.ts', 'searched: e.ts'],
    });
  });

  it('searches deleted and created files too, case-sensitively', async () => {
    expect(await run('change "legacyName" to "x"', del('src/b.ts'))).toEqual([]);
    expect(summaries(await run('change "LEGACYNAME" to "x"', create('src/b.ts', 'LEGACYNAME')))).toHaveLength(1);
  });
});

describe('grounding guard: file explosion and missing files', () => {
  const file = (n: number) => `${numbered(n).join('\n\n')}\n`;
  const CASES: { name: string; before: number; after: number; goal: string; want: string[] }[] = [
    {
      name: 'ratio 5.0 from 4 lines',
      before: 4,
      after: 20,
      goal: 'tweak it',
      want: ['file_explosion: File grew 5.0× (4 → 20 non-blank lines) for an edit-style goal'],
    },
    { name: 'ratio just under 5', before: 4, after: 19, goal: 'tweak it', want: [] },
    { name: 'from 3 lines nothing', before: 3, after: 60, goal: 'tweak it', want: [] },
    { name: 'implement is a rebuild', before: 4, after: 40, goal: 'Implement the form', want: [] },
    { name: 'create a is a rebuild', before: 4, after: 40, goal: 'please CREATE   A page', want: [] },
    { name: 'set up is a rebuild', before: 4, after: 40, goal: 'set up routing', want: [] },
    {
      name: 'reimplement is not a whole word',
      before: 4,
      after: 40,
      goal: 'reimplementation',
      want: ['file_explosion: File grew 10.0× (4 → 40 non-blank lines) for an edit-style goal'],
    },
  ];
  it.each(CASES)('$name', async ({ before, after, goal, want }) => {
    installDisk({ 'f.ts': file(before) });
    const g = await loadGuards();
    expect(summaries(await g.runGroundingGuard(patchOf(update('f.ts', file(after))), goal))).toEqual(want);
  });

  it('writes the explosion detail', async () => {
    installDisk({ 'f.ts': file(4) });
    const g = await loadGuards();
    const [f] = await g.runGroundingGuard(patchOf(update('f.ts', file(22))), '');
    expect(f).toEqual({
      path: 'f.ts',
      severity: 'critical',
      kind: 'file_explosion',
      summary: 'File grew 5.5× (4 → 22 non-blank lines) for an edit-style goal',
      detail: [
        'The on-disk file had 4 non-blank lines; the proposed update has 22. That is a 5.5× expansion.',
        '',
        'The goal text does not contain any rebuild-class verbs (`rebuild`, `implement`, `scaffold`, `generate`, etc.), suggesting the user asked for an edit, not a wholesale generation. An implementer producing this much new code on an edit-style request is most likely hallucinating content rather than reading the existing file.',
        '',
        "Verify the original file's contents before applying. If the implementer ignored what was on disk, reject and re-prompt with explicit instructions to preserve existing code.",
      ].join('\n'),
    });
  });

  it('judges a create over an existing file like an update', async () => {
    installDisk({ 'f.ts': file(4) });
    const g = await loadGuards();
    const fs = await g.runGroundingGuard(patchOf(create('f.ts', file(20)), create('new.ts', file(90))), '');
    expect(summaries(fs)).toEqual(['file_explosion: File grew 5.0× (4 → 20 non-blank lines) for an edit-style goal']);
  });

  it('reports an update of a missing file, and no explosion for it, after the explosions', async () => {
    installDisk({ 'f.ts': file(4) });
    const g = await loadGuards();
    const fs = await g.runGroundingGuard(
      patchOf(update('gone.ts', file(90)), update('f.ts', file(20)), create('new.ts', 'x')),
      '',
    );
    expect(fs.map((f) => [f.kind, f.path])).toEqual([
      ['file_explosion', 'f.ts'],
      ['update_nonexistent', 'gone.ts'],
    ]);
    expect(fs[1]).toMatchObject({
      severity: 'warning',
      summary: 'Patch claims to UPDATE a file that does not exist on disk',
      detail: [
        'The op is marked `update` but `gone.ts` does not exist in the workspace. The implementer either:',
        '  • intended to create the file (op should be `create`), or',
        '  • is confused about which files exist (likely confabulating).',
        '',
        "If the proposed content is what you want, the applier will treat this as a create — but the mismatch is worth a glance to confirm the implementer wasn't reasoning about a different file entirely.",
      ].join('\n'),
    });
  });
});

describe('grounding guard: backtick symbols', () => {
  const CASES: { goal: string; want: string[] }[] = [
    { goal: 'style the `button` and the `string` type, `div`, `TBody`', want: [] },
    { goal: 'call `ab` and `x1`', want: [] },
    { goal: 'use `title` and `legacyName`', want: ['legacyName'] },
    { goal: 'add `fooBar`, then `fooBar` again and `$store`', want: ['fooBar', '$store'] },
  ];
  it.each(CASES)('$goal', async ({ goal, want }) => {
    const fs = await run(goal);
    expect(fs.map((f) => f.summary)).toEqual(
      want.map((n) => `Symbol \`${n}\` mentioned in the goal does not appear in any patched file`),
    );
    fs.forEach((f) => expect(f).toMatchObject({ path: '', severity: 'info', kind: 'backtick_symbol_missing' }));
  });

  it('writes the detail', async () => {
    const [f] = await run('add `fooBar`');
    expect(f.detail).toBe(
      "The goal references `fooBar` (a code identifier in backticks), but a substring search through every file the patch modifies came up empty. This may be fine — the user could be asking to CREATE `fooBar`, or it could live in a file the patch doesn't touch — but worth a quick verification.",
    );
  });

  it('reads each distinct path once', async () => {
    const fake = installDisk(DISK);
    const g = await loadGuards();
    await g.runGroundingGuard(patchOf(update(PAGE, ''), del(PAGE), update('src/b.ts', ''), create(PAGE, '')), 'x');
    expect(fake.calls.map((c) => c.args?.path)).toEqual([PAGE, 'src/b.ts']);
  });
});

describe('renderGroundingSection', () => {
  it('renders kind, path and evidence', async () => {
    const g = await loadGuards();
    expect(g.renderGroundingSection([])).toBe('');
    const text = g.renderGroundingSection([
      {
        path: '',
        severity: 'critical',
        kind: 'replace_pattern_unmet',
        summary: 'S',
        detail: 'D',
        evidence: ['searched: a', 'searched: b'],
      },
      { path: 'f.ts', severity: 'warning', kind: 'update_nonexistent', summary: 'T', detail: 'E' },
    ]);
    expect(text.split('\n').slice(4)).toEqual([
      '### CRITICAL · replace_pattern_unmet',
      'S',
      '',
      'D',
      '',
      'Evidence:',
      '  - searched: a',
      '  - searched: b',
      '',
      '### WARNING · update_nonexistent — f.ts',
      'T',
      '',
      'E',
      '',
    ]);
    expect(text.split('\n')[0]).toBe('## Grounding-guard observations (deterministic pre-check)');
    expect(text.split('\n')[2]).toMatch(
      /^A programmatic check of the proposed patch against the user goal .* the goal actually asks for\.$/,
    );
  });
});
