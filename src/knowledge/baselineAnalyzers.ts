// The three language analysers of the codebase baseline: cheap pattern searches over a sample.

export interface SampledFile {
  /** Absolute, as the folder listing gives it. */
  path: string;
  body: string;
}

export interface BaselineDimension {
  value: string | string[];
  confidence: number;
}

export interface BaselineDimensions {
  fileNaming: BaselineDimension;
  testFramework: BaselineDimension;
  errorPattern: BaselineDimension;
  frameworkMarkers: BaselineDimension;
}

export interface LanguageAnalyzer {
  language: string;
  label: string;
  extensions: readonly string[];
  /** `root` makes path rules relative to the workspace, so the folder holding it never matters. */
  analyze(files: SampledFile[], root: string): BaselineDimensions;
}

export const UNKNOWN: BaselineDimension = Object.freeze({ value: 'unknown', confidence: 0 }) as BaselineDimension;
const NO_MARKERS = (): BaselineDimension => ({ value: [], confidence: 0 });

export const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

const count = (text: string, re: RegExp) => text.match(re)?.length ?? 0;

const esc = (s: string) => s.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');

/** The first value with the highest count, and its share of `total`; "other" never wins. */
function winner<V extends string>(
  order: readonly V[],
  counts: Map<V, number>,
  total: number,
): { value: V; n: number; share: number } {
  let best = order[0];
  for (const v of order) if ((counts.get(v) ?? 0) > (counts.get(best) ?? 0)) best = v;
  const n = counts.get(best) ?? 0;
  return { value: best, n, share: total ? n / total : 0 };
}

const tally = <V extends string>(values: (V | null)[]) => {
  const m = new Map<V, number>();
  for (const v of values) if (v !== null) m.set(v, (m.get(v) ?? 0) + 1);
  return m;
};

function naming<V extends string>(
  names: string[],
  classify: (n: string) => V | 'other',
  order: readonly V[],
  min = 0.6,
): BaselineDimension {
  if (!names.length) return { ...UNKNOWN };
  const counts = tally(names.map(classify).filter((v): v is V => v !== 'other'));
  const w = winner(order, counts, names.length);
  return w.share < min ? { value: 'mixed', confidence: 0.7 } : { value: w.value, confidence: w.share };
}

/** Test files classified by framework (null: a test file of none); the share counts every test file. */
function tests<V extends string>(kinds: (V | null)[], order: readonly V[]): BaselineDimension {
  if (!kinds.length) return { ...UNKNOWN };
  const w = winner(order, tally(kinds), kinds.length);
  return w.n === 0 ? { ...UNKNOWN } : { value: w.value, confidence: w.share };
}

function twoSided(a: number, b: number, names: [string, string]): BaselineDimension {
  const total = a + b;
  if (total < 3) return { ...UNKNOWN };
  if (a / total >= 0.7) return { value: names[0], confidence: a / total };
  if (b / total >= 0.7) return { value: names[1], confidence: b / total };
  return { value: 'mixed', confidence: 0.7 };
}

function markers(files: SampledFile[], rules: [string, (body: string) => boolean][]): BaselineDimension {
  const found = new Set<string>();
  let marked = 0;
  for (const f of files) {
    let hit = false;
    for (const [name, test] of rules) {
      if (test(f.body)) {
        found.add(name);
        hit = true;
      }
    }
    if (hit) marked++;
  }
  if (!found.size) return NO_MARKERS();
  return { value: [...found].sort(), confidence: Math.min(1, marked / Math.max(1, files.length) + 0.3) };
}

// ---- TypeScript / JavaScript ----

const imp = (m: string) => new RegExp(`from\\s+['"]${esc(m)}`);
const impExact = (m: string) => new RegExp(`from\\s+['"]${esc(m)}['"]`);
const any =
  (...res: RegExp[]) =>
  (body: string) =>
    res.some((r) => r.test(body));

function tsName(path: string): string {
  return baseName(path)
    .replace(/\.(?:test|spec|stories|d)\.[a-z]+$/, '')
    .replace(/\.[a-z]+$/, '');
}

type TsNaming = 'kebab-case' | 'camelCase' | 'PascalCase';
const classifyTs = (n: string): TsNaming | 'other' =>
  /^[a-z][a-z0-9]*(-[a-z0-9]+)+$/.test(n)
    ? 'kebab-case'
    : /^[A-Z][a-zA-Z0-9]*$/.test(n)
      ? 'PascalCase'
      : /^[a-z][a-zA-Z0-9]*$/.test(n)
        ? 'camelCase'
        : 'other';

const TS_MARKERS: [string, (b: string) => boolean][] = [
  ['Next.js', any(imp('next/'), impExact('next'))],
  ['React', any(impExact('react'), imp('react/'))],
  ['Vue', any(impExact('vue'))],
  ['SolidJS', any(imp('solid-js'))],
  ['Svelte', any(impExact('svelte'))],
  ['Drizzle', any(imp('drizzle-orm'))],
  ['Prisma', any(impExact('@prisma/client'))],
  ['Tailwind', any(imp('tailwindcss'), /@apply\s/)],
];

const typescript: LanguageAnalyzer = {
  language: 'typescript-javascript',
  label: 'TypeScript / JavaScript',
  extensions: ['.ts', '.tsx', '.js', '.jsx', '.mjs', '.cjs'],
  analyze(files) {
    const names = files.map((f) => tsName(f.path)).filter((n) => n !== '' && !n.startsWith('.'));
    const testFiles = files.filter((f) => /\.(?:test|spec)\.[a-z]+$/.test(f.path));
    const kinds = testFiles.map((f) =>
      impExact('vitest').test(f.body) || imp('@vitest').test(f.body)
        ? 'vitest'
        : imp('@jest/').test(f.body) || f.body.includes('jest.fn()')
          ? 'jest'
          : impExact('mocha').test(f.body)
            ? 'mocha'
            : null,
    );
    let throws = 0;
    let results = 0;
    for (const f of files) {
      throws += count(f.body, /\bthrow\s+new\s+[A-Za-z_$][\w$]*/g);
      results += count(f.body, /\b(?:Ok|Err)\(/g) + count(f.body, /\bResult</g) + count(f.body, /neverthrow/g);
    }
    return {
      fileNaming: naming(names, classifyTs, ['kebab-case', 'camelCase', 'PascalCase'] as const),
      testFramework: tests(kinds, ['vitest', 'jest', 'mocha'] as const),
      errorPattern: twoSided(throws, results, ['throws', 'result-types']),
      frameworkMarkers: markers(files, TS_MARKERS),
    };
  },
};

// ---- Python ----

const pyImport = (p: string) => new RegExp(`^[ \\t]*(?:from|import)\\s+${esc(p)}\\b`, 'm');
const SNAKE = /^[a-z][a-z0-9]*(_[a-z0-9]+)*$/;

const PY_MARKERS: [string, (b: string) => boolean][] = [
  ['Django', any(pyImport('django'))],
  ['FastAPI', any(pyImport('fastapi'), /\bFastAPI\(\)/)],
  ['Flask', any(pyImport('flask'), /\bFlask\(__name__\)/)],
  ['Django REST Framework', any(pyImport('rest_framework'))],
  ['Pydantic', any(pyImport('pydantic'))],
  ['SQLAlchemy', any(pyImport('sqlalchemy'))],
  ['pandas', any(pyImport('pandas'))],
  ['NumPy', any(pyImport('numpy'))],
  ['scikit-learn', any(pyImport('sklearn'))],
  ['PyTorch', any(pyImport('torch'))],
  ['TensorFlow', any(pyImport('tensorflow'))],
  ['Celery', any(pyImport('celery'))],
];

export function isPythonTestPath(rel: string): boolean {
  const segs = rel.split('/');
  return segs.some(
    (s, i) =>
      (s.startsWith('test_') && s.endsWith('.py')) ||
      s.endsWith('_test.py') ||
      (s === 'tests' && i < segs.length - 1) ||
      s === 'conftest.py',
  );
}

const relativeTo = (root: string, path: string) => {
  const base = `${root.replace(/\/+$/, '')}/`;
  return path.startsWith(base) ? path.slice(base.length) : path;
};

const python: LanguageAnalyzer = {
  language: 'python',
  label: 'Python',
  extensions: ['.py', '.pyi'],
  analyze(files, root) {
    const names = files
      .map((f) => baseName(f.path).replace(/\.pyi?$/, ''))
      .filter((n) => n !== '' && !n.startsWith('.') && n !== '__init__' && n !== '__main__');
    const kinds = files
      .filter((f) => isPythonTestPath(relativeTo(root, f.path)))
      .map((f) =>
        pyImport('pytest').test(f.body) || /@pytest\.(?:fixture|mark)/.test(f.body)
          ? 'pytest'
          : pyImport('unittest').test(f.body) || /\bunittest\.TestCase\b/.test(f.body)
            ? 'unittest'
            : null,
      );
    let excepts = 0;
    let returns = 0;
    for (const f of files) {
      excepts += count(f.body, /^[ \t]*except\s+[A-Z]/gm);
      returns +=
        count(f.body, /\b(?:Success|Failure)\(/g) +
        count(f.body, /\bResult\[/g) +
        count(f.body, /\bfrom\s+returns\b/g) +
        count(f.body, /@safe\b/g);
    }
    return {
      fileNaming: naming(
        names,
        (n) => (SNAKE.test(n) ? 'snake_case' : /^[A-Z][a-zA-Z0-9]*$/.test(n) ? 'PascalCase' : 'other'),
        ['snake_case', 'PascalCase'] as const,
      ),
      testFramework: tests(kinds, ['pytest', 'unittest'] as const),
      errorPattern: twoSided(excepts, returns, ['try-except', 'returns-library']),
      frameworkMarkers: markers(files, PY_MARKERS),
    };
  },
};

// ---- Rust ----

const rustUse = (c: string) => new RegExp(`\\buse\\s+${esc(c)}\\b`);
const rpath = (c: string) => new RegExp(`\\b${esc(c)}::`);
const crate = (c: string) => any(rustUse(c), rpath(c));
const derives = (what: string) => new RegExp(`#\\[derive\\([^)]*\\b(?:${what})\\b[^)]*\\)`);

const RUST_MARKERS: [string, (b: string) => boolean][] = [
  ['Tokio', crate('tokio')],
  ['async-std', crate('async_std')],
  ['Axum', crate('axum')],
  ['Actix-web', crate('actix_web')],
  ['Rocket', any(rustUse('rocket'), /#\[rocket::/)],
  ['Serde', any(derives('Serialize|Deserialize'), rustUse('serde'))],
  ['SQLx', crate('sqlx')],
  ['Diesel', crate('diesel')],
  ['SeaORM', crate('sea_orm')],
  // The desktop web-view marker: this library has no command attribute, so a use or a path is the sign.
  ['Wry', crate('wry')],
  ['Bevy', crate('bevy')],
  ['Yew', crate('yew')],
  ['Leptos', crate('leptos')],
  ['Dioxus', crate('dioxus')],
  ['Clap', any(rustUse('clap'), derives('Parser'))],
];

const RUST_SKIP = new Set(['mod', 'lib', 'main', 'build']);

const rust: LanguageAnalyzer = {
  language: 'rust',
  label: 'Rust',
  extensions: ['.rs'],
  analyze(files) {
    const names = files
      .map((f) => baseName(f.path).replace(/\.rs$/, ''))
      .filter((n) => n !== '' && !n.startsWith('.') && !RUST_SKIP.has(n));
    let fileNaming: BaselineDimension = { ...UNKNOWN };
    if (names.length) {
      const share = names.filter((n) => SNAKE.test(n)).length / names.length;
      fileNaming = share >= 0.7 ? { value: 'snake_case', confidence: share } : { value: 'other', confidence: 0.7 };
    }

    const kinds = files
      .map((f) =>
        /#\[proptest\(|#\[proptest\]|proptest!\s*\{/.test(f.body)
          ? 'proptest'
          : /#\[[^\]]*tokio::test[^\]]*\]/.test(f.body)
            ? 'tokio-test'
            : /#\[test\]/.test(f.body)
              ? 'std-test'
              : null,
      )
      .filter((k) => k !== null);
    let testFramework: BaselineDimension = { ...UNKNOWN };
    if (kinds.length) {
      const w = winner(['std-test', 'tokio-test', 'proptest'] as const, tally(kinds), kinds.length);
      testFramework = w.share >= 0.6 ? { value: w.value, confidence: w.share } : { value: 'mixed', confidence: 0.7 };
    }

    const fam = new Map<string, number>();
    let lines = 0;
    let unwraps = 0;
    for (const f of files) {
      lines += count(f.body, /\n/g) + 1;
      unwraps += count(f.body, /\.unwrap\(\)/g) + count(f.body, /\.expect\(/g);
      if (rustUse('anyhow').test(f.body) || /anyhow::Result\b/.test(f.body) || /\b(?:anyhow|bail)!\(/.test(f.body))
        fam.set('anyhow', (fam.get('anyhow') ?? 0) + 1);
      if (rustUse('thiserror').test(f.body) || /#\[derive\([^)]*thiserror::Error[^)]*\)/.test(f.body))
        fam.set('thiserror', (fam.get('thiserror') ?? 0) + 1);
      if (/\bimpl\s+(?:std::error::Error|Error)\s+for\s+[A-Za-z_]/.test(f.body))
        fam.set('hand-rolled', (fam.get('hand-rolled') ?? 0) + 1);
    }
    const sum = [...fam.values()].reduce((a, b) => a + b, 0);
    let errorPattern: BaselineDimension;
    if (sum === 0) {
      const rate = lines ? (unwraps / lines) * 100 : 0;
      errorPattern = rate > 3 ? { value: 'panic-heavy', confidence: Math.min(1, rate / 5) } : { ...UNKNOWN };
    } else {
      const w = winner(
        ['anyhow', 'thiserror', 'hand-rolled'] as const,
        fam as Map<'anyhow' | 'thiserror' | 'hand-rolled', number>,
        sum,
      );
      errorPattern = w.share >= 0.6 ? { value: w.value, confidence: w.share } : { value: 'mixed', confidence: 0.7 };
    }
    return { fileNaming, testFramework, errorPattern, frameworkMarkers: markers(files, RUST_MARKERS) };
  },
};

export const BASELINE_ANALYZERS: readonly LanguageAnalyzer[] = [typescript, python, rust];

/** The analyser owning a file name's extension (from its last dot, lower-cased), if any. */
export function analyzerOf(name: string): LanguageAnalyzer | undefined {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return undefined;
  const ext = name.slice(dot).toLowerCase();
  return BASELINE_ANALYZERS.find((a) => a.extensions.includes(ext));
}
