// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Patch, PatchOp, ProposedTest, QaReview } from '../agents/agentOutput';
import {
  buildQaGenOp,
  isTestPath,
  mergeImports,
  parseImportLine,
  printImport,
  splitLeadingImports,
  testPathFor,
} from './qaGen';

const patchOf = (...ops: PatchOp[]): Patch => ({ id: 'p', conversationId: 'c', origin: 'manual', ops });
const qa = (...tests: Partial<ProposedTest>[]): QaReview => ({
  id: 'q',
  patchId: 'p',
  verdict: 'needs_tests',
  proposed_tests: tests.map((t, i) => ({ name: `t${i}`, description: '', test_code: '', priority: 'critical', ...t })),
});
const write = (path: string): PatchOp => ({ kind: 'create', path, content: 'x' });

describe('buildQaGenOp', () => {
  const CASES: { name: string; patch: Patch; review: QaReview; want: string | undefined }[] = [
    {
      name: 'nice-to-have tests only',
      patch: patchOf(write('src/a.ts')),
      review: qa({ test_code: 'test()', priority: 'nice_to_have' }),
      want: undefined,
    },
    {
      name: 'empty test code only',
      patch: patchOf(write('src/a.ts')),
      review: qa({ test_code: '  \n ' }, { test_code: '', priority: 'recommended' }),
      want: undefined,
    },
    {
      name: 'a test file is never the target',
      patch: patchOf(write('src/a.test.ts'), write('src/a.ts')),
      review: qa({ test_code: 'x' }),
      want: undefined,
    },
    {
      name: 'a stylesheet first',
      patch: patchOf(write('src/a.css'), write('src/b.ts')),
      review: qa({ test_code: 'x' }),
      want: undefined,
    },
    {
      name: 'nothing to write',
      patch: patchOf({ kind: 'delete', path: 'src/a.ts' }),
      review: qa({ test_code: 'x' }),
      want: undefined,
    },
    {
      name: 'a delete of the test path does not count',
      patch: patchOf({ kind: 'delete', path: 'src/a.test.ts' }, write('src/a.ts')),
      review: qa({ test_code: 'x' }),
      want: 'src/a.test.ts',
    },
    {
      name: 'the first source file',
      patch: patchOf(
        { kind: 'rename', from: 'a', to: 'b' },
        { kind: 'update', path: 'src/lib/math.mjs', content: '' },
        write('src/z.ts'),
      ),
      review: qa({ test_code: 'x', priority: 'recommended' }),
      want: 'src/lib/math.test.mjs',
    },
  ];
  it.each(CASES)('$name', ({ patch, review, want }) => {
    const before = JSON.stringify(patch);
    const out = buildQaGenOp(patch, review);
    expect(out?.testPath).toBe(want);
    expect(JSON.stringify(patch)).toBe(before);
    if (out) expect(out.patch.ops.slice(0, -1)).toEqual(patch.ops);
  });

  it('merges the imports of two tests and separates their bodies', () => {
    const out = buildQaGenOp(
      patchOf(write('src/math.ts')),
      qa(
        {
          test_code:
            "import { vi } from 'vitest';\nimport {add} from \"./math\";\n\ntest('a', () => { vi.fn(); expect(add(1, 2)).toBe(3); });",
        },
        { test_code: "import { sub as minus } from './other';\ntest('b', () => {});", priority: 'recommended' },
        { test_code: 'test("c")', priority: 'nice_to_have' },
      ),
    );
    expect(out?.testCount).toBe(2);
    expect(out?.patch.ops.at(-1)).toEqual({
      kind: 'create',
      path: 'src/math.test.ts',
      content: [
        "import { describe, expect, test, vi } from 'vitest';",
        "import { add } from './math';",
        "import { sub as minus } from './other';",
        '',
        "test('a', () => { vi.fn(); expect(add(1, 2)).toBe(3); });",
        '',
        "test('b', () => {});",
        '',
      ].join('\n'),
    });
  });

  it('leaves an import without a semicolon in the body', () => {
    const out = buildQaGenOp(
      patchOf(write('a.ts')),
      qa({ test_code: "import { x } from './x'\ntest('x', () => {});" }),
    );
    expect(out?.patch.ops.at(-1)).toMatchObject({
      content: "import { describe, expect, test } from 'vitest';\n\nimport { x } from './x'\ntest('x', () => {});\n",
    });
  });
});

describe('import helpers', () => {
  it.each([
    ['a.test.ts', true],
    ['a.spec.jsx', true],
    ['a.test.mjs', true],
    ['a.test.cts', true],
    ['a.tests.ts', false],
    ['atest.ts', false],
    ['a.test.css', false],
  ])('isTestPath(%s) = %s', (path, want) => expect(isTestPath(path)).toBe(want));

  it.each([
    ['src/lib/math.ts', 'src/lib/math.test.ts'],
    ['a.b.jsx', 'a.b.test.jsx'],
    ['x.cjs', 'x.test.cjs'],
    ['style.css', 'style.css'],
    ['main.py', 'main.py'],
  ])('testPathFor(%s) = %s', (path, want) => expect(testPathFor(path)).toBe(want));

  it('splits only terminated leading imports, collapsing white space', () => {
    expect(splitLeadingImports("  import  a\n from 'a';\nimport 'b';import c from 'c'\nbody();")).toEqual({
      imports: ["import a from 'a';", "import 'b';"],
      rest: "import c from 'c'\nbody();",
    });
    expect(splitLeadingImports("const importance = 1; import x from 'x';")).toEqual({
      imports: [],
      rest: "const importance = 1; import x from 'x';",
    });
  });

  const show = (s: ReturnType<typeof parseImportLine>) =>
    s && { ...s, named: s.named.map((n) => (n.alias ? [n.name, n.alias] : [n.name])) };
  it.each([
    ["import 'side';", { source: 'side', isType: false, named: [], sideEffectOnly: true }],
    ['import "a"', { source: 'a', isType: false, named: [], sideEffectOnly: true }],
    [
      "import React, { useState as us, , type X, 9bad, b } from 'react';",
      {
        source: 'react',
        isType: false,
        named: [['useState', 'us'], ['b']],
        sideEffectOnly: false,
        defaultName: 'React',
      },
    ],
    ["import type { A } from './t';", { source: './t', isType: true, named: [['A']], sideEffectOnly: false }],
    [
      "import D, * as NS from 'm';",
      { source: 'm', isType: false, named: [], sideEffectOnly: false, defaultName: 'D', namespace: 'NS' },
    ],
    ['import { a } from m;', undefined],
    ['import x;', undefined],
  ])('parseImportLine(%j)', (line, want) => expect(show(parseImportLine(line))).toEqual(want));

  it('merges by module and kind, first default and alias winning', () => {
    const specs = [
      "import { b } from 'm';",
      "import type { T } from 'm';",
      "import 'side';",
      "import D, { a as x } from 'm';",
      "import E, { a as y, b as z } from 'm';",
      "import { S } from 'side';",
    ].map((l) => parseImportLine(l)!);
    expect(mergeImports(specs).map(printImport)).toEqual([
      "import D, { a as x, a as y, b, b as z } from 'm';",
      "import type { T } from 'm';",
      "import { S } from 'side';",
    ]);
    expect(mergeImports([parseImportLine("import 'a';")!, parseImportLine("import 'a';")!]).map(printImport)).toEqual([
      "import 'a';",
    ]);
    // A local name bound twice would not compile: the first binding stands.
    const clash = ["import { a as x } from 'm';", "import { b as x, c } from 'm';", "import { x } from 'm';"].map((l) =>
      parseImportLine(l)!,
    );
    expect(mergeImports(clash).map(printImport)).toEqual(["import { a as x, c } from 'm';"]);
  });
});

describe('a generated test file', () => {
  it('runs green under the real Vitest', () => {
    const dir = mkdtempSync(join(tmpdir(), 'velmar-qagen-'));
    try {
      const repo = resolve(__dirname, '../..');
      symlinkSync(join(repo, 'node_modules'), join(dir, 'node_modules'));
      mkdirSync(join(dir, 'src'));
      writeFileSync(
        join(dir, 'src/math.ts'),
        'export const add = (a: number, b: number) => a + b;\nexport default function twice(n: number) { return 2 * n; }\n',
      );
      const out = buildQaGenOp(
        patchOf({ kind: 'update', path: 'src/math.ts', content: '' }),
        qa(
          {
            test_code:
              "import { add } from './math';\ndescribe('add', () => { test('adds', () => expect(add(2, 3)).toBe(5)); });",
          },
          {
            test_code:
              "import twice, { add as plus } from './math';\nimport { vi } from 'vitest';\ntest('twice', () => { const f = vi.fn(twice); expect(f(plus(1, 1))).toBe(4); });",
            priority: 'recommended',
          },
        ),
      )!;
      const created = out.patch.ops.at(-1) as { path: string; content: string };
      writeFileSync(join(dir, created.path), created.content);
      writeFileSync(join(dir, 'vitest.config.mjs'), 'export default { test: { include: ["src/**/*.test.ts"] } };\n');
      const stdout = execFileSync(
        process.execPath,
        [join(repo, 'node_modules/vitest/vitest.mjs'), 'run', '--reporter=verbose'],
        {
          cwd: dir,
          encoding: 'utf8',
          env: { ...process.env, CI: '1', NO_COLOR: '1' },
        },
      );
      expect(stdout).toMatch(/✓ src\/math\.test\.ts > add > adds/);
      expect(stdout).toMatch(/✓ src\/math\.test\.ts > twice/);
      expect(stdout).toMatch(/Tests\s+2 passed \(2\)/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 120_000);
});
