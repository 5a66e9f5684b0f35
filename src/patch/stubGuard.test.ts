import { afterEach, describe, expect, it } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { create, installDisk, loadGuards, patchOf, update } from './testDisk';

afterEach(() => removeFakeBridge());

const run = async (path: string, content: string) => {
  installDisk({});
  const g = await loadGuards();
  return g.runStubGuard(patchOf(create(path, content)));
};

/** Per kind: fixtures that fire (with their evidence) and fixtures that must not. */
const TABLE: { kind: string; path: string; fires: [string, string[]][]; quiet: string[]; quietPath?: string }[] = [
  {
    kind: 'placeholder-list-rendering',
    path: 'src/Timeline.tsx',
    fires: [
      ['hours.map(h => <li key={h}>Event at {h}:00</li>)', ['>Event at {h}:00<']],
      ['const label = "Task {n}";', ['"Task {n}"']],
      ['<div> slot   {i}</div>', ['slot   {i}<']],
    ],
    quiet: [
      'hours.map(h => <li key={h}>Event at {h}:00</li>); const title = event.name;',
      'events.map(e => <li>Event at {e}</li>)',
      'const label = "Task{n}";',
      'const label = "Task at {1x}";',
    ],
  },
  {
    kind: 'no-op-submit-handler',
    path: 'src/Form.tsx',
    fires: [
      ['const handleSubmit = async (e) => {}', ['handleSubmit = async (e) => {}']],
      ['const onSave = () => { setOpen(false); }', ['onSave = () => { setOpen(false); }']],
      [
        'const onCreate = e => {\n  // TODO later\n  onClose()\n}',
        ['onCreate = e => {\n  // TODO later\n  onClose()\n}'],
      ],
      ['handleUpdate = () => { /* nothing */ return; }', ['handleUpdate = () => { /* nothing */ return; }']],
    ],
    quiet: [
      'const handleSubmit = async () => { await save(form); }',
      'const onSave = () => { setOpen(true); }',
      'const onSubmitted = () => {}',
      'const handleSave = () => { onClose(); save(); }',
    ],
  },
  {
    kind: 'todo-marker',
    path: 'src/a.ts',
    fires: [
      ['// TODO: wire this\nconst a = 1;', ['// TODO: wire this']],
      ['/* FIXME later */', ['/* FIXME later */']],
      ['x(); //HACK', ['//HACK']],
    ],
    quiet: ['// todo lower case', '// TODOS are fine', '/* TODO never closed', '/* XXX * star */', 'const TODO = 1;'],
  },
  {
    kind: 'skipped-implementation-comment',
    path: 'src/a.ts',
    fires: [
      ['// Implement the real API call here', ['// Implement the real API call here']],
      ['//hook up    backend later', ['//hook up    backend later']],
      ['// Replace with database query', ['// Replace with database query']],
    ],
    quiet: ['// Implement caching', '// handles user input', '/* Implement the api */'],
  },
  {
    kind: 'stubbed-render',
    path: 'src/Empty.tsx',
    fires: [
      ['export function A() { return null; }', ['return null;']],
      ['export function A() {\n  return (<></>);\n}', ['return (<></>);']],
      [
        'function A() { return null }\nfunction B() { return <></> }\nfunction C() { return null; }\nfunction D() { return null; }',
        ['return null', 'return <></>', 'return null;'],
      ],
    ],
    quiet: [
      'function A() { if (!x) return null; return <div><span/><b>x</b><i>y</i><p>z</p></div>; }',
      'function A() { return nullish; }',
    ],
  },
  {
    kind: 'stubbed-render',
    path: 'src/empty.ts',
    fires: [],
    quiet: ['export function A() { return null; }'],
  },
  {
    kind: 'hallucinated-import',
    path: 'src/db.ts',
    fires: [
      ["import { BetterSQLite3 } from 'better-sqlite3';", ["import { BetterSQLite3 } from 'better-sqlite3'"]],
      [
        'import {Database, BetterSQLite3}from"better-sqlite3"',
        ['import {Database, BetterSQLite3}from"better-sqlite3"'],
      ],
    ],
    quiet: ["import Database from 'better-sqlite3';", "import { BetterSQLite3 } from 'sqlite3';"],
  },
  {
    kind: 'wrong-test-framework',
    path: 'src/a.test.ts',
    fires: [
      ["jest.mock('./x');\nconst f = jest.fn ();", ['jest.mock(', 'jest.fn (']],
      ['jest.useFakeTimers(); jest.advanceTimersByTime(5);', ['jest.useFakeTimers(', 'jest.advanceTimersByTime(']],
    ],
    quiet: ['vi.fn(); jest.mocked(x);', 'const jest = 1;'],
  },
  { kind: 'wrong-test-framework', path: 'src/a.ts', fires: [], quiet: ['jest.fn();'] },
];

describe('stub patterns', () => {
  for (const row of TABLE) {
    describe(`${row.kind} in ${row.path}`, () => {
      it.each(row.fires)('fires on %j', async (content, evidence) => {
        const found = (await run(row.path, content)).filter((f) => f.kind === row.kind);
        expect(found).toHaveLength(1);
        expect(found[0].evidence).toEqual(evidence);
      });
      if (row.quiet.length > 0) {
        it.each(row.quiet)('stays quiet on %j', async (content) => {
          expect((await run(row.path, content)).filter((f) => f.kind === row.kind)).toEqual([]);
        });
      }
    });
  }
});

describe('stub guard', () => {
  it('collects at most five TODO snippets and counts them in the summary', async () => {
    const content = Array.from({ length: 6 }, (_, i) => `// TODO step ${i}`).join('\n');
    const [f] = await run('src/a.ts', content);
    expect(f).toEqual({
      path: 'src/a.ts',
      severity: 'warning',
      kind: 'todo-marker',
      summary: 'src/a.ts contains 5 TODO/FIXME markers.',
      detail:
        'Unresolved markers in shipped code usually indicate the implementer left work undone. Each one should be either resolved or removed before the patch is merged.',
      evidence: ['// TODO step 0', '// TODO step 1', '// TODO step 2', '// TODO step 3', '// TODO step 4'],
    });
  });

  it('writes each kind’s summary with the path first', async () => {
    const content = [
      "import { BetterSQLite3 } from 'better-sqlite3';",
      '// TODO one',
      '// wire up the real server',
      '// Handle the form submit',
      'const onSave = () => {};',
      'hours.map(h => <li>Row {h}</li>)',
      'export default function A() { return null; }',
    ].join('\n');
    const findings = await run('src/X.tsx', content);
    expect(findings.map((f) => [f.kind, f.severity, f.summary])).toEqual([
      [
        'placeholder-list-rendering',
        'critical',
        'src/X.tsx renders placeholder labels (e.g. >Row {h}<) instead of real data.',
      ],
      [
        'no-op-submit-handler',
        'critical',
        'src/X.tsx contains a submit/save handler with no real logic (just closes the modal).',
      ],
      ['todo-marker', 'warning', 'src/X.tsx contains 1 TODO/FIXME marker.'],
      [
        'skipped-implementation-comment',
        'critical',
        'src/X.tsx has comments narrating skipped implementation (e.g. "// Handle the form submit").',
      ],
      ['stubbed-render', 'critical', 'src/X.tsx returns empty fragment or null with no real JSX elsewhere.'],
      ['hallucinated-import', 'critical', 'src/X.tsx imports a symbol that does not exist in the named package.'],
    ]);
    expect(findings.find((f) => f.kind === 'hallucinated-import')?.detail).toBe(
      'better-sqlite3 uses a default export named Database; there is no named export "BetterSQLite3".',
    );
  });

  it.each([
    ['README.md', true],
    ['docs/page.MDX', true],
    ['package-lock.json', true],
    ['config.yml', true],
    ['Cargo.toml', true],
    ['notes.txt', true],
    ['yarn.lock', true],
    ['Makefile', false],
    ['src/a.ts', false],
  ])('skips %s: %s', async (path, skipped) => {
    expect((await run(path, '// TODO finish')).length === 0).toBe(skipped);
  });

  it('looks only at created and updated content, in patch order', async () => {
    installDisk({});
    const g = await loadGuards();
    const findings = await g.runStubGuard(
      patchOf(update('b.ts', '// FIXME b'), { kind: 'delete', path: 'c.ts' }, create('a.ts', '// XXX a'), {
        kind: 'rename',
        from: 'd.ts',
        to: 'e.ts',
      }),
    );
    expect(findings.map((f) => f.path)).toEqual(['b.ts', 'a.ts']);
  });

  it('renders the section with the kind and the evidence', async () => {
    installDisk({});
    const g = await loadGuards();
    expect(g.renderStubSection([])).toBe('');
    const lines = g
      .renderStubSection([
        {
          path: 'a.ts',
          severity: 'warning',
          kind: 'todo-marker',
          summary: 'S',
          detail: 'D',
          evidence: ['// TODO x', '// TODO y'],
        },
      ])
      .split('\n');
    expect(lines[0]).toBe('## Stub-guard observations (deterministic pre-check)');
    expect(lines[2]).toMatch(/^A programmatic scan of the proposed patch .* with a real implementation\.$/);
    expect(lines.slice(4)).toEqual([
      '### WARNING — a.ts (todo-marker)',
      'S',
      '',
      'D',
      '',
      'Evidence from the patch:',
      '```',
      '// TODO x',
      '// TODO y',
      '```',
      '',
    ]);
  });
});

describe('truncateWithEllipsis', () => {
  it.each([
    ['abc', 3, 'abc'],
    ['abcd', 3, 'ab…'],
    ['', 1, ''],
  ])('%j to %i → %j', async (text, n, want) => {
    const { truncateWithEllipsis } = await import('./text');
    expect(truncateWithEllipsis(text, n)).toBe(want);
  });
});
