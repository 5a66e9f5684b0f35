// The real host for UI tests: the host's own dispatcher and command modules, started as a child
// process without a display (host/build/tests/velmar_test_host), with the page's bridge on
// `window` routed to it. Modules that read `insideHost` when they load must be imported after
// `startRealHost` (after `vi.resetModules()`).
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { HostBridge } from '../shell/core';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown> | undefined;
  /** The answer's value, or the rejection text; absent while the call is pending. */
  outcome?: { ok: true; value: unknown } | { ok: false; error: string };
}

export interface RecordedEvent {
  name: string;
  payload: unknown;
}

export interface RealHostOptions {
  /** Files of the workspace, by relative path; folders are made as needed. */
  files?: Record<string, string>;
  /** Empty folders of the workspace, by relative path. */
  dirs?: string[];
  /** false: no workspace is opened (the tests open one themselves). */
  openWorkspace?: boolean;
  /** Put first on the PATH of the login shell (`run_command_capture`) by the temporary HOME's profile. */
  toolDirs?: string[];
  /** Extra environment of the host process. */
  env?: Record<string, string>;
}

export interface RealHost {
  /** The temporary folder holding the workspace, HOME and configuration; removed by `stop`. */
  base: string;
  /** The workspace folder as the host answers it (canonical), or '' when none was opened. */
  root: string;
  home: string;
  /** Every call made through the page's bridge, in order, with its outcome once answered. */
  calls: RecordedCall[];
  /** Every event the host delivered to the page. */
  events: RecordedEvent[];
  /** Calls the host directly, without recording, for a test's own setup and checks. */
  request<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** The host's standard error so far (its log). */
  stderr(): string;
  /** Ends the host (after its pending answers), removes the bridge and the temporary folder. */
  stop(): Promise<void>;
}

const repoRoot = resolve(dirname(new URL(import.meta.url).pathname), '../..');

export function testHostBinary(): string {
  const path = process.env.VELMAR_TEST_HOST ?? join(repoRoot, 'host/build/tests/velmar_test_host');
  if (!existsSync(path)) {
    throw new Error(`the test host is not built: ${path} (run ninja -C host/build velmar_test_host)`);
  }
  return path;
}

type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

function writeTree(root: string, files: Record<string, string>, dirs: string[]) {
  for (const d of dirs) mkdirSync(join(root, d), { recursive: true });
  for (const [rel, text] of Object.entries(files)) {
    const path = join(root, rel);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text);
  }
}

export async function startRealHost(options: RealHostOptions = {}): Promise<RealHost> {
  const base = realpathSync(mkdtempSync(join(tmpdir(), 'velmar-host-')));
  const workspace = join(base, 'workspace');
  const home = join(base, 'home');
  mkdirSync(workspace);
  mkdirSync(home);
  writeTree(workspace, options.files ?? {}, options.dirs ?? []);
  // A login shell reads .bash_profile; the test's tools come first so no test depends on the machine's.
  const toolPath = (options.toolDirs ?? []).map((d) => `${d}:`).join('');
  writeFileSync(join(home, '.bash_profile'), toolPath ? `export PATH="${toolPath}$PATH"\n` : '');

  const child: ChildProcessWithoutNullStreams = spawn(testHostBinary(), [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      SHELL: '/bin/bash',
      SPDLOG_LEVEL: 'warn',
      NO_COLOR: '1',
      // No test may reach a registry.
      npm_config_offline: 'true',
      npm_config_cache: join(base, 'npm-cache'),
      npm_config_update_notifier: 'false',
      ...options.env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });

  let nextId = 1;
  const waiting = new Map<number, (env: Envelope) => void>();
  const sinks = new Set<(name: string, payload: unknown) => void>();
  const calls: RecordedCall[] = [];
  const events: RecordedEvent[] = [];
  let log = '';
  let exited: string | null = null;

  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk: string) => {
    log += chunk;
  });
  const exitedPromise = new Promise<void>((done) => {
    child.on('exit', (code, signal) => {
      exited = `the test host ended (exit ${code ?? 'none'}, signal ${signal ?? 'none'})`;
      for (const answer of waiting.values()) answer({ ok: false, error: exited });
      waiting.clear();
      done();
    });
  });
  child.on('error', (e) => {
    log += String(e);
  });

  createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line) as { id?: number; reply?: Envelope; event?: string; payload?: unknown };
    if (typeof msg.id === 'number' && msg.reply) {
      const answer = waiting.get(msg.id);
      waiting.delete(msg.id);
      answer?.(msg.reply);
    } else if (typeof msg.event === 'string') {
      events.push({ name: msg.event, payload: msg.payload });
      sinks.forEach((fn) => fn(msg.event as string, msg.payload));
    }
  });

  const send = (cmd: string, args: Record<string, unknown> | undefined): Promise<Envelope> => {
    if (exited) return Promise.resolve({ ok: false, error: exited });
    const id = nextId++;
    return new Promise<Envelope>((answer) => {
      waiting.set(id, answer);
      child.stdin.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
    });
  };
  const unwrap = <T>(env: Envelope): T => {
    // Rejects with the host's plain text, as the page's bridge does.
    if (!env.ok) throw env.error;
    return env.value as T;
  };

  const bridge: HostBridge = {
    async invoke(cmd, args) {
      const call: RecordedCall = { cmd, args };
      calls.push(call);
      const env = await send(cmd, args);
      call.outcome = env;
      return unwrap(env);
    },
    subscribe(fn) {
      sinks.add(fn);
      return () => {
        sinks.delete(fn);
      };
    },
  };

  const request = async <T>(cmd: string, args?: Record<string, unknown>) => unwrap<T>(await send(cmd, args));

  let root = '';
  try {
    if (options.openWorkspace !== false) root = await request<string>('set_workspace', { root: workspace });
  } catch (e) {
    child.kill('SIGKILL');
    rmSync(base, { recursive: true, force: true });
    throw new Error(`the test host refused its workspace: ${String(e)}\n${log}`);
  }
  window.__VELMAR__ = bridge;

  return {
    base,
    root,
    home,
    calls,
    events,
    request,
    stderr: () => log,
    async stop() {
      if (window.__VELMAR__ === bridge) delete window.__VELMAR__;
      if (!exited) {
        child.stdin.end();
        // A command still running (a hung tool) must not hold the test run.
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await exitedPromise;
        clearTimeout(timer);
      }
      rmSync(base, { recursive: true, force: true });
    },
  };
}
