// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { BASELINE_ANALYZERS, isPythonTestPath, type SampledFile } from './baselineAnalyzers';

const [ts, py, rs] = BASELINE_ANALYZERS;
const R = '/w';
const f = (path: string, body = ''): SampledFile => ({ path: `${R}/${path}`, body });

describe('TypeScript / JavaScript', () => {
  it.each([
    [
      'the mixed example',
      ['user-card.tsx', 'order-list.ts', 'index.ts', 'Button.tsx', 'api.test.ts'],
      { value: 'mixed', confidence: 0.7 },
    ],
    ['kebab wins at 3 of 4', ['a-b.ts', 'c-d.ts', 'e-f.d.ts', 'G.tsx'], { value: 'kebab-case', confidence: 0.75 }],
    ['a tie goes to kebab-case', ['a-b.ts', 'c-d.ts', 'x.ts', 'y.ts'], { value: 'mixed', confidence: 0.7 }],
    ['dot files are skipped', ['.eslintrc.cjs'], { value: 'unknown', confidence: 0 }],
  ])('fileNaming: %s', (_, names, expected) => {
    expect(
      ts.analyze(
        names.map((n) => f(n)),
        R,
      ).fileNaming,
    ).toEqual(expected);
  });

  it.each([
    [
      'vitest by exact import',
      [f('a.test.ts', "import { it } from 'vitest'"), f('b.spec.ts', 'import x from "@vitest/ui"')],
      { value: 'vitest', confidence: 1 },
    ],
    ['vitest-foo is no vitest import', [f('a.test.ts', "from 'vitest-foo'")], { value: 'unknown', confidence: 0 }],
    [
      'jest by jest.fn()',
      [f('a.test.js', 'const m = jest.fn();'), f('b.test.js', '')],
      { value: 'jest', confidence: 0.5 },
    ],
    ['mocha', [f('a.spec.mjs', "import 'x'; import { describe } from 'mocha'")], { value: 'mocha', confidence: 1 }],
    ['no test file', [f('a.ts', "from 'vitest'")], { value: 'unknown', confidence: 0 }],
  ])('testFramework: %s', (_, files, expected) => {
    expect(ts.analyze(files, R).testFramework).toEqual(expected);
  });

  it.each([
    ['two throws: too few', 'throw new Error(); throw new TypeError();', { value: 'unknown', confidence: 0 }],
    ['three throws', 'throw new A(); throw  new B(); throw\nnew C();', { value: 'throws', confidence: 1 }],
    ['results', 'Ok(1); Err(2); Result<T, E>; neverthrow; throw new X()', { value: 'result-types', confidence: 0.8 }],
    ['mixed', 'Ok(1); Err(2); throw new A(); throw new B()', { value: 'mixed', confidence: 0.7 }],
    ['NotOk( is no result', 'NotOk(1); NotOk(2); NotErr(3)', { value: 'unknown', confidence: 0 }],
  ])('errorPattern: %s', (_, body, expected) => {
    expect(ts.analyze([f('a.ts', body)], R).errorPattern).toEqual(expected);
  });

  it('frameworkMarkers: sorted by code unit, share plus 0.3', () => {
    const files = [
      f('a.tsx', 'import Link from \'next/link\';\nimport React from "react";'),
      f('b.ts', "import { pgTable } from 'drizzle-orm/pg-core'; import { PrismaClient } from '@prisma/client'"),
      f('c.css.ts', '.btn { @apply px-2; }'),
      f('d.ts', "import x from 'reactive'; import y from 'nextra'"),
    ];
    expect(ts.analyze(files, R).frameworkMarkers).toEqual({
      value: ['Drizzle', 'Next.js', 'Prisma', 'React', 'Tailwind'],
      confidence: 1,
    });
    expect(ts.analyze([files[3], f('e.ts')], R).frameworkMarkers).toEqual({ value: [], confidence: 0 });
    expect(ts.analyze([files[0], f('e.ts'), f('g.ts'), f('h.ts')], R).frameworkMarkers.confidence).toBeCloseTo(0.55);
  });
});

describe('Python', () => {
  it.each([
    ['tests/test_a.py', true],
    ['pkg/a_test.py', true],
    ['tests/helpers.py', true],
    ['conftest.py', true],
    ['app/tests', false],
    ['app/contests/x.py', false],
    ['app/main.py', false],
  ])('test path %s: %s', (rel, expected) => {
    expect(isPythonTestPath(rel)).toBe(expected);
  });

  it('the test rule reads the workspace-relative path: a root inside a folder named tests', () => {
    const root = '/home/u/tests/proj';
    const files = [
      { path: `${root}/app/main.py`, body: 'import pytest\n' },
      { path: `${root}/app/util.py`, body: 'import unittest\n' },
    ];
    expect(py.analyze(files, root).testFramework).toEqual({ value: 'unknown', confidence: 0 });
    const withTest = [...files, { path: `${root}/tests/test_x.py`, body: '@pytest.fixture\ndef f(): ...' }];
    expect(py.analyze(withTest, root).testFramework).toEqual({ value: 'pytest', confidence: 1 });
  });

  it.each([
    [
      'snake names, __init__ skipped',
      ['a_b.py', 'c.py', '__init__.py', 'Models.pyi'],
      { value: 'snake_case', confidence: 2 / 3 },
    ],
    ['below 0.6', ['a_b.py', 'Cc.py', 'x-y.py'], { value: 'mixed', confidence: 0.7 }],
  ])('fileNaming: %s', (_, names, expected) => {
    expect(
      py.analyze(
        names.map((n) => f(n)),
        R,
      ).fileNaming,
    ).toEqual(expected);
  });

  it.each([
    [
      'excepts',
      'try:\n  x()\nexcept ValueError:\n  pass\n  except KeyError: 1\nexcept OSError: 2\nexcept e: 3',
      { value: 'try-except', confidence: 1 },
    ],
    [
      'returns library',
      'from returns.result import Success\n@safe\ndef f(): return Success(1)\nFailure(2)\nResult[int, str]',
      { value: 'returns-library', confidence: 1 },
    ],
  ])('errorPattern: %s', (_, body, expected) => {
    expect(py.analyze([f('a.py', body)], R).errorPattern).toEqual(expected);
  });

  it('frameworkMarkers', () => {
    const body =
      'from django.db import models\nimport numpy as np\n  from rest_framework import x\napp = FastAPI()\nflaskish = 1\n# import torch is a comment\n';
    expect(py.analyze([f('a.py', body)], R).frameworkMarkers).toEqual({
      value: ['Django', 'Django REST Framework', 'FastAPI', 'NumPy'],
      confidence: 1,
    });
  });
});

describe('Rust', () => {
  const lines = (n: number, extra: string) => `${extra}\n${'let a = 1;\n'.repeat(n - 1 - extra.split('\n').length)}`;
  it('200 lines with 8 unwraps and no library: panic-heavy 0.8', () => {
    const body = lines(
      200,
      'a.unwrap();\nb.unwrap();\nc.unwrap();\nd.unwrap();\ne.expect("x");\nf.expect("y");\ng.unwrap();\nh.unwrap();',
    );
    expect(body.split('\n').length).toBe(200);
    expect(rs.analyze([f('src/main.rs', body)], R).errorPattern).toEqual({ value: 'panic-heavy', confidence: 0.8 });
  });

  it.each([
    [
      'anyhow',
      [f('a.rs', 'use anyhow::Context;'), f('b.rs', 'bail!("x")'), f('c.rs', 'fn f() -> anyhow::Result<()> {}')],
      { value: 'anyhow', confidence: 1 },
    ],
    [
      'thiserror and hand-rolled',
      [f('a.rs', '#[derive(Debug, thiserror::Error)]'), f('b.rs', 'impl std::error::Error for MyErr {}')],
      { value: 'mixed', confidence: 0.7 },
    ],
  ])('errorPattern: %s', (_, files, expected) => {
    expect(rs.analyze(files, R).errorPattern).toEqual(expected);
  });

  it.each([
    ['std', [f('a.rs', '#[test]\nfn t() {}'), f('b.rs', '#[test] fn u() {}')], { value: 'std-test', confidence: 1 }],
    ['tokio wins over std in one file', [f('a.rs', '#[tokio::test]\n#[test]')], { value: 'tokio-test', confidence: 1 }],
    ['mixed', [f('a.rs', 'proptest! {'), f('b.rs', '#[test]')], { value: 'mixed', confidence: 0.7 }],
  ])('testFramework: %s', (_, files, expected) => {
    expect(rs.analyze(files, R).testFramework).toEqual(expected);
  });

  it('fileNaming and markers', () => {
    const files = [
      f('src/lib.rs', 'use serde::Serialize;\nuse tokio::sync::Mutex;'),
      f('src/my_mod.rs', '#[derive(Parser)]\nstruct Args;'),
      f('src/Odd.rs', 'let r = axum::Router::new();'),
    ];
    const out = rs.analyze(files, R);
    expect(out.fileNaming).toEqual({ value: 'other', confidence: 0.7 });
    expect(out.frameworkMarkers).toEqual({ value: ['Axum', 'Clap', 'Serde', 'Tokio'], confidence: 1 });
  });
});
