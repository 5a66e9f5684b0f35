// The checkers and the test runner with the real tools on fixture projects, through the real
// host's login shell (bash, a temporary HOME, npm offline with an empty cache).
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';
import { readCargoOutput, readRuffOutput, readTscOutput } from './projectCheckers';

let host: RealHost | undefined;
const temps: string[] = [];
afterEach(async () => {
  await host?.stop();
  host = undefined;
  for (const t of temps.splice(0)) rmSync(t, { recursive: true, force: true });
});

/** A folder of small executables put first on the login shell's PATH. */
function tools(scripts: Record<string, string>): string {
  const dir = mkdtempSync(join(tmpdir(), 'velmar-tools-'));
  temps.push(dir);
  for (const [name, body] of Object.entries(scripts)) {
    writeFileSync(join(dir, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(dir, name), 0o755);
  }
  return dir;
}

async function on(files: Record<string, string>, toolDirs: string[] = []) {
  host = await startRealHost({ files, toolDirs });
  vi.resetModules();
  return { host, ...(await import('./projectCheckers')) };
}

/** The project's own TypeScript, linked in as an installed devDependency. */
function linkTypeScript(root: string) {
  mkdirSync(join(root, 'node_modules/.bin'), { recursive: true });
  symlinkSync(resolve('node_modules/typescript'), join(root, 'node_modules/typescript'));
  symlinkSync('../typescript/bin/tsc', join(root, 'node_modules/.bin/tsc'));
}

describe('the TypeScript checker with the real tsc', () => {
  it('55 errors give 40 problems, and exit 2 with diagnostics is ok', async () => {
    const source = Array.from({ length: 55 }, (_, i) => `export const v${i}: number = "s${i}";`).join('\n');
    const { host, runScan } = await on({
      'tsconfig.json': '{"compilerOptions":{"strict":true},"include":["src"]}',
      'src/a.ts': source,
    });
    linkTypeScript(host.root);
    const scan = await runScan(`${host.root}/`);
    expect(scan).toMatchObject({ tool: 'typescript', status: 'ok' });
    expect(scan?.problems).toHaveLength(40);
    expect(scan?.problems[0]).toEqual({
      file: 'src/a.ts',
      line: 1,
      col: 14,
      severity: 'error',
      message: "Type 'string' is not assignable to type 'number'.",
    });
    expect(scan?.detail).toBeUndefined();
  });

  it('a tsconfig without inputs is errored, never a clean scan', async () => {
    const { host, runScan } = await on({ 'tsconfig.json': '{"include":["nothing-here"]}' });
    linkTypeScript(host.root);
    const scan = await runScan(host.root);
    expect(scan).toMatchObject({ tool: 'typescript', status: 'errored', problems: [] });
    expect(scan?.detail).toMatch(/^typescript checker ended with exit code 2 and reported no problems:\n/);
    expect(scan?.detail).toContain('TS18003');
  });

  it('no TypeScript, with npm offline and an empty cache, is errored', async () => {
    const { host, runScan } = await on({ 'tsconfig.json': '{}', 'a.ts': 'export {};' });
    const scan = await runScan(host.root);
    expect(scan).toMatchObject({ tool: 'typescript', status: 'errored', problems: [] });
    expect(scan?.detail).toMatch(/exit code 1 /);
  });

  it.each([
    ['npx canceled due to missing packages and no YES option: ["tsc@1"]', 'tool-missing'],
    ['npm error could not determine executable to run', 'tool-missing'],
    ['npx: /x/tsc: No such file or directory', 'tool-missing'],
    ['sh: 1: tsc: command not found', 'tool-missing'],
    ['tsc: No such file or directory', 'errored'],
  ])('npx saying %j is %s', async (stderr, status) => {
    const code = 1;
    const bin = tools({ npx: `echo '${stderr.replace(/'/g, '')}' >&2; exit ${code}` });
    const { host, runScan } = await on({ 'tsconfig.json': '{}' }, [bin]);
    const scan = await runScan(host.root);
    expect(scan?.status).toBe(status);
    if (status === 'tool-missing')
      expect(scan?.detail).toBe('tsc is not installed in this project. Add it via `npm i -D typescript`.');
  });

  it('is the only checker when Cargo.toml is there too; no marker file, no checker', async () => {
    const bin = tools({ npx: 'echo "src/a.ts(3,5): warning TS6133: x is unused."; exit 0', cargo: 'exit 99' });
    const { host, runScan } = await on({ 'tsconfig.json': '{}', 'Cargo.toml': '' }, [bin]);
    expect(await runScan(host.root)).toMatchObject({
      tool: 'typescript',
      status: 'ok',
      problems: [{ file: 'src/a.ts', line: 3, col: 5, severity: 'warning', message: 'x is unused.' }],
    });
    await host.stop();
    const again = await on({ 'notes.md': '' });
    expect(await again.runScan(again.host.root)).toBeNull();
  });
});

describe('the Python checker with a fake ruff', () => {
  const RUFF_JSON = JSON.stringify([
    { code: 'F401', filename: '/w/a.py', location: { row: 1, column: 8 }, message: '`os` imported but unused' },
    { code: 'E501', filename: '/w/b.py', location: { row: 0, column: 0 }, message: 'Line too long (99 > 88)' },
    { code: null, message: 'no location' },
    'not an object',
  ]);

  it.each([
    ['its JSON', `echo '${RUFF_JSON}'`, 'ok', 3],
    ['non-JSON with exit 0', 'echo "All checks passed!"', 'ok', 0],
    ['a crash with exit 2', 'echo "ruff failed: cannot read pyproject" >&2; exit 2', 'errored', 0],
    ['not being installed', 'exit 127', 'tool-missing', 0],
  ])('%s', async (_, body, status, count) => {
    const bin = tools({ ruff: body });
    const { host, runScan } = await on({ 'requirements.txt': 'requests\n' }, [bin]);
    const scan = await runScan(host.root);
    expect(scan).toMatchObject({ tool: 'python', status });
    expect(scan?.problems).toHaveLength(count);
    if (status === 'errored')
      expect(scan?.detail).toBe(
        'python checker ended with exit code 2 and reported no problems:\nruff failed: cannot read pyproject',
      );
  });

  it('reads each object: severity by code, missing parts empty or null', () => {
    expect(readRuffOutput(RUFF_JSON)).toEqual([
      { file: '/w/a.py', line: 1, col: 8, severity: 'error', message: '`os` imported but unused' },
      { file: '/w/b.py', line: null, col: null, severity: 'warning', message: 'Line too long (99 > 88)' },
      { file: '', line: null, col: null, severity: 'warning', message: 'no location' },
    ]);
    expect(readRuffOutput('{"a":1}')).toEqual([]);
  });
});

describe('the Rust checker with the real cargo', () => {
  const manifest = '[package]\nname = "fixture"\nversion = "0.1.0"\nedition = "2021"\n';

  it('an error, the summary message without spans, and a warning of a crate that builds', async () => {
    const broken = await on({
      'Cargo.toml': manifest,
      'src/main.rs': 'fn main() {\n    let n: u32 = "s";\n}\n',
    });
    const scan = await broken.runScan(broken.host.root);
    expect(scan).toMatchObject({ tool: 'rust', status: 'ok' });
    // The compiler's closing note (level "failure-note") is not a problem.
    expect(scan?.problems).toEqual([
      expect.objectContaining({ file: 'src/main.rs', line: 2, severity: 'error', message: 'mismatched types' }),
      { file: '', line: null, col: null, severity: 'error', message: expect.stringMatching(/^aborting due to/) },
    ]);
    await broken.host.stop();
    const warned = await on({ 'Cargo.toml': manifest, 'src/main.rs': 'fn main() {\n    let unused = 1;\n}\n' });
    expect(await warned.runScan(warned.host.root)).toMatchObject({
      status: 'ok',
      problems: [
        { file: 'src/main.rs', line: 2, col: 9, severity: 'warning', message: 'unused variable: `unused`' },
        { file: '', line: null, col: null, severity: 'warning', message: '1 warning emitted' },
      ],
    });
  });

  it('a broken manifest is errored', async () => {
    const { host, runScan } = await on({ 'Cargo.toml': '[package\nname = ', 'src/main.rs': 'fn main() {}\n' });
    const scan = await runScan(host.root);
    expect(scan).toMatchObject({ tool: 'rust', status: 'errored', problems: [] });
    expect(scan?.detail).toMatch(/^rust checker ended with exit code 101 and reported no problems:\n[\s\S]*TOML/);
  });

  it.each([
    ['a note is skipped', { reason: 'compiler-message', message: { level: 'note', message: 'n', spans: [] } }, []],
    ['another reason is skipped', { reason: 'build-finished', success: false }, []],
    [
      'the primary span wins',
      {
        reason: 'compiler-message',
        message: {
          level: 'warning',
          message: 'w',
          spans: [
            { file_name: 'a.rs', line_start: 1, column_start: 1, is_primary: false },
            { file_name: 'b.rs', line_start: 7, column_start: 3, is_primary: true },
          ],
        },
      },
      [{ file: 'b.rs', line: 7, col: 3, severity: 'warning', message: 'w' }],
    ],
  ])('%s', (_, record, expected) => {
    expect(readCargoOutput(`not json\n  ${JSON.stringify(record)}\n{broken`)).toEqual(expected);
  });
});

describe('tsc output lines', () => {
  it('reads only compiler lines, from stdout and stderr', () => {
    expect(
      readTscOutput(
        'src/a b.ts(0,0): error TS2304: Cannot find name x.  \nFound 2 errors.',
        'lib/c.ts(2,9): info TS1: note',
      ),
    ).toEqual([
      { file: 'src/a b.ts', line: null, col: null, severity: 'error', message: 'Cannot find name x.' },
      { file: 'lib/c.ts', line: 2, col: 9, severity: 'info', message: 'note' },
    ]);
  });
});

describe('the test runner with real tools', () => {
  it.each([
    [
      'the npm placeholder, even beside Cargo.toml',
      { 'package.json': '{"scripts":{"test":"echo \\"Error: no test specified\\" && exit 1"}}', 'Cargo.toml': '' },
      null,
    ],
    [
      'invalid package.json beside Cargo.toml',
      { 'package.json': '{nope', 'Cargo.toml': '' },
      { command: 'cargo test', source: 'Cargo.toml present' },
    ],
    [
      'a test script',
      { 'package.json': '{"scripts":{"test":"vitest"}}' },
      { command: 'npm test', source: 'package.json scripts.test' },
    ],
    [
      'a non-text script beside pytest.ini',
      { 'package.json': '{"scripts":{"test":1}}', 'pytest.ini': '' },
      { command: 'pytest', source: 'pytest.ini present' },
    ],
    ['nothing', { 'a.txt': '' }, null],
  ])('detectTestCommand: %s', async (_, files, expected) => {
    const { detectTestCommand } = await on(files);
    expect(await detectTestCommand()).toEqual(expected);
  });

  it('npm test: the tail is the last 40 lines with the standard error first', async () => {
    const script = "node -e \\\"for (let i = 0; i < 50; i++) console.error('err' + i); console.log('out-last')\\\"";
    const { runTests } = await on({ 'package.json': `{"name":"f","version":"1.0.0","scripts":{"test":"${script}"}}` });
    const run = await runTests('npm test');
    expect(run).toMatchObject({ command: 'npm test', exit_code: 0, passed: true });
    const tail = run.tail.split('\n');
    expect(tail).toHaveLength(40);
    expect(tail[tail.length - 1]).toBe('out-last');
    expect(tail.indexOf('err49')).toBeGreaterThan(-1);
    expect(tail.indexOf('err49')).toBeLessThan(tail.findIndex((l) => l.includes('npm test') || l.startsWith('> f@')));
  });

  it('cargo test and pytest report their real outcome; a run ended by a signal is not passed', async () => {
    const { runTests } = await on({
      'Cargo.toml': '[package]\nname = "t"\nversion = "0.1.0"\nedition = "2021"\n',
      'src/lib.rs': '#[test]\nfn fails() { assert_eq!(1 + 1, 3); }\n',
      'pytest.ini': '[pytest]\n',
      'test_ok.py': 'def test_ok():\n    assert 2 + 2 == 4\n',
    });
    const cargo = await runTests('cargo test');
    expect(cargo).toMatchObject({ passed: false, exit_code: 101 });
    expect(cargo.tail).toContain('fails');
    const pytest = await runTests('pytest -q test_ok.py');
    expect(pytest).toMatchObject({ passed: true, exit_code: 0 });
    expect(pytest.tail).toMatch(/1 passed/);
    const killed = await runTests('kill -KILL $$');
    expect(killed).toMatchObject({ exit_code: null, passed: false });
  });
});

describe('withTimeout', () => {
  it('a tool not on PATH exits 127 and is tool-missing; a short limit is timed-out', async () => {
    const { withTimeout } = await on({});
    expect(await withTimeout('velmar-no-such-tool --version', 10_000)).toMatchObject({ kind: 'tool-missing' });
    expect(await withTimeout('sleep 1', 50)).toEqual({ kind: 'timed-out' });
    expect(await withTimeout('echo hi; exit 4', 10_000)).toEqual({
      kind: 'ok',
      stdout: 'hi\n',
      stderr: '',
      exit_code: 4,
    });
  });

  it('a host failure is errored with its text', async () => {
    host = await startRealHost({ openWorkspace: false });
    vi.resetModules();
    const { withTimeout, runTests } = await import('./projectCheckers');
    expect(await withTimeout('true', 1000)).toEqual({
      kind: 'errored',
      message: expect.stringMatching(/no workspace/i),
    });
    await expect(runTests('true')).rejects.toMatch(/no workspace/i);
  });
});
