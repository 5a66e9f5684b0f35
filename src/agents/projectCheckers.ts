// The project's own tools, run through the user's login shell in the workspace: its test
// command, and one checker (tsc, ruff or cargo check) whose output becomes a short problem list.
import { hostCommands, type CapturedOutput } from '../lib/hostCommands';
import { readOrNull } from './hostReads';

export interface TestCommand {
  command: string;
  source: string;
}

export interface TestRun {
  command: string;
  stdout: string;
  stderr: string;
  exit_code: number | null;
  passed: boolean;
  tail: string;
}

export type ScanTool = 'typescript' | 'python' | 'rust';
export type ScanStatus = 'ok' | 'tool-missing' | 'timed-out' | 'errored';

export interface Problem {
  file: string;
  line: number | null;
  col: number | null;
  severity: 'error' | 'warning' | 'info';
  message: string;
}

export interface ErrorScanResult {
  tool: ScanTool;
  status: ScanStatus;
  problems: Problem[];
  duration_ms: number;
  detail?: string;
}

export type TimedOutcome =
  | { kind: 'ok'; stdout: string; stderr: string; exit_code: number | null }
  | { kind: 'tool-missing'; stderr: string }
  | { kind: 'timed-out' }
  | { kind: 'errored'; message: string };

const TAIL_LINES = 40;
const MAX_PROBLEMS = 40;
const DETAIL_LINES = 10;
const NPM_PLACEHOLDER = 'Error: no test specified';

// ---- Tests ----

export async function detectTestCommand(): Promise<TestCommand | null> {
  const pkg = await readOrNull('package.json');
  if (pkg !== null) {
    let script: unknown;
    try {
      script = (JSON.parse(pkg) as { scripts?: { test?: unknown } })?.scripts?.test;
    } catch {
      script = undefined;
    }
    if (typeof script === 'string' && script !== '') {
      // npm's own placeholder means the project has no tests; no other source is asked.
      return script.includes(NPM_PLACEHOLDER) ? null : { command: 'npm test', source: 'package.json scripts.test' };
    }
  }
  if ((await readOrNull('Cargo.toml')) !== null) return { command: 'cargo test', source: 'Cargo.toml present' };
  if ((await readOrNull('pytest.ini')) !== null) return { command: 'pytest', source: 'pytest.ini present' };
  return null;
}

const lastLines = (text: string, n: number) => text.split('\n').slice(-n).join('\n');

export async function runTests(command: string): Promise<TestRun> {
  const out = await hostCommands.runCommandCapture(command);
  const exit = out.exit_code ?? null;
  return {
    command,
    stdout: out.stdout,
    stderr: out.stderr,
    exit_code: exit,
    passed: exit === 0,
    tail: lastLines(`${out.stderr}\n${out.stdout}`.trim(), TAIL_LINES),
  };
}

// ---- Timed commands ----

function toolMissing(out: CapturedOutput): boolean {
  if (out.exit_code === 127) return true;
  const err = out.stderr.toLowerCase();
  return (
    err.includes('command not found') ||
    (err.includes('no such file or directory') && err.includes('npx')) ||
    // npm 7 and later, when the package is not installed locally.
    err.includes('npx canceled due to missing packages') ||
    err.includes('could not determine executable to run')
  );
}

export async function withTimeout(command: string, ms: number): Promise<TimedOutcome> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<TimedOutcome>((done) => {
    timer = setTimeout(() => done({ kind: 'timed-out' }), ms);
  });
  const run = hostCommands.runCommandCapture(command).then(
    (out): TimedOutcome =>
      toolMissing(out)
        ? { kind: 'tool-missing', stderr: out.stderr }
        : { kind: 'ok', stdout: out.stdout, stderr: out.stderr, exit_code: out.exit_code ?? null },
    (err: unknown): TimedOutcome => ({ kind: 'errored', message: err instanceof Error ? err.message : String(err) }),
  );
  try {
    return await Promise.race([run, expired]);
  } finally {
    clearTimeout(timer);
  }
}

// ---- Output readers ----

const lineOrNull = (n: unknown) => (typeof n === 'number' && n !== 0 ? n : null);
const textOr = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const TSC_LINE = /^(.+?)\((\d+),(\d+)\):\s+(error|warning|info)\s+TS\d+:\s+(.*)$/;

export function readTscOutput(stdout: string, stderr: string): Problem[] {
  const text = [stdout, stderr].filter((t) => t !== '').join('\n');
  const out: Problem[] = [];
  for (const line of text.split('\n')) {
    const m = TSC_LINE.exec(line);
    if (!m) continue;
    out.push({
      file: m[1],
      line: lineOrNull(Number(m[2])),
      col: lineOrNull(Number(m[3])),
      severity: m[4] as Problem['severity'],
      message: m[5].trim(),
    });
  }
  return out;
}

export function readRuffOutput(stdout: string): Problem[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(stdout);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(isObject).map((d) => {
    const loc = isObject(d.location) ? d.location : {};
    return {
      file: textOr(d.filename),
      line: lineOrNull(loc.row),
      col: lineOrNull(loc.column),
      severity: textOr(d.code).startsWith('F') ? 'error' : 'warning',
      message: textOr(d.message),
    };
  });
}

export function readCargoOutput(stdout: string): Problem[] {
  const out: Problem[] = [];
  for (const raw of stdout.split('\n')) {
    const line = raw.trim();
    if (!line.startsWith('{')) continue;
    let rec: unknown;
    try {
      rec = JSON.parse(line);
    } catch {
      continue;
    }
    if (!isObject(rec) || rec.reason !== 'compiler-message' || !isObject(rec.message)) continue;
    const msg = rec.message;
    if (msg.level !== 'error' && msg.level !== 'warning') continue;
    const spans = Array.isArray(msg.spans) ? msg.spans.filter(isObject) : [];
    const span = spans.find((s) => s.is_primary === true) ?? spans[0] ?? {};
    out.push({
      file: textOr(span.file_name),
      line: lineOrNull(span.line_start),
      col: lineOrNull(span.column_start),
      severity: msg.level,
      message: textOr(msg.message),
    });
  }
  return out;
}

// ---- Checkers ----

interface Checker {
  tool: ScanTool;
  command: string;
  limitMs: number;
  missing: string;
  timedOut: (seconds: number) => string;
  read: (stdout: string, stderr: string) => Problem[];
}

export const CHECKERS: Readonly<Record<ScanTool, Checker>> = {
  typescript: {
    tool: 'typescript',
    command: 'npx --no-install tsc --noEmit --pretty false',
    limitMs: 45_000,
    missing: 'tsc is not installed in this project. Add it via `npm i -D typescript`.',
    timedOut: (s) => `tsc took longer than ${s}s; skipped.`,
    read: readTscOutput,
  },
  python: {
    tool: 'python',
    command: 'ruff check . --output-format=json --exit-zero',
    limitMs: 20_000,
    missing: 'ruff is not installed. Install via `pip install ruff` or `uv tool install ruff`.',
    timedOut: (s) => `ruff took longer than ${s}s.`,
    read: (stdout) => readRuffOutput(stdout),
  },
  rust: {
    tool: 'rust',
    command: 'cargo check --message-format=json --quiet',
    limitMs: 120_000,
    missing: 'cargo is not installed. Install via https://rustup.rs.',
    timedOut: (s) => `cargo check took longer than ${s}s. First-time builds can be slow; rerun after caching warms up.`,
    read: (stdout) => readCargoOutput(stdout),
  },
};

export async function runChecker(checker: Checker, limitMs: number = checker.limitMs): Promise<ErrorScanResult> {
  const started = performance.now();
  const outcome = await withTimeout(checker.command, limitMs);
  const duration_ms = Math.round(performance.now() - started);
  const base = { tool: checker.tool, problems: [] as Problem[], duration_ms };
  switch (outcome.kind) {
    case 'tool-missing':
      return { ...base, status: 'tool-missing', detail: checker.missing };
    case 'timed-out':
      return { ...base, status: 'timed-out', detail: checker.timedOut(checker.limitMs / 1000) };
    case 'errored':
      return { ...base, status: 'errored', detail: outcome.message };
    case 'ok': {
      const problems = checker.read(outcome.stdout, outcome.stderr).slice(0, MAX_PROBLEMS);
      // A failed run that explains nothing must never read as a clean scan.
      if (outcome.exit_code !== 0 && !problems.length) {
        const output = outcome.stderr.trim() ? outcome.stderr : outcome.stdout;
        const code = outcome.exit_code === null ? 'none' : String(outcome.exit_code);
        return {
          ...base,
          status: 'errored',
          detail: `${checker.tool} checker ended with exit code ${code} and reported no problems:\n${lastLines(output.trim(), DETAIL_LINES)}`,
        };
      }
      return { ...base, status: 'ok', problems };
    }
  }
}

export async function runScan(root: string): Promise<ErrorScanResult | null> {
  const base = root.replace(/\/+$/, '');
  const exists = (name: string) => hostCommands.pathExistsUnscoped(`${base}/${name}`).catch(() => false);
  const [ts, pyproject, requirements, cargo] = await Promise.all(
    ['tsconfig.json', 'pyproject.toml', 'requirements.txt', 'Cargo.toml'].map(exists),
  );
  if (ts) return runChecker(CHECKERS.typescript);
  if (pyproject || requirements) return runChecker(CHECKERS.python);
  if (cargo) return runChecker(CHECKERS.rust);
  return null;
}
