// Shared pieces of the window benchmarks: the application's processes, memory, timing, tables.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// WebDriver key codes (the W3C table); the benchmarks do not import selenium themselves.
export const Keys = { CONTROL: '\uE009', END: '\uE010', ENTER: '\uE007' };

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** Epoch milliseconds with sub-millisecond precision; the page uses the same clock. */
export const epochNow = () => performance.timeOrigin + performance.now();

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

export const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(v < 10 ? 1 : 0)} ms` : 'n/a');
export const mib = (kb) => (Number.isFinite(kb) ? `${(kb / 1024).toFixed(1)} MiB` : 'n/a');

/** A plain text table: the first row is the header. */
export function table(rows) {
  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => String(r[c]).length)));
  const line = (r) => r.map((cell, c) => (c === 0 ? String(cell).padEnd(widths[c]) : String(cell).padStart(widths[c]))).join('  ');
  return [line(rows[0]), widths.map((w) => '-'.repeat(w)).join('  '), ...rows.slice(1).map(line)].join('\n');
}

/** One line on the machine, so a reader can judge the numbers. */
export function machineLine() {
  const [l1, l5] = os.loadavg();
  return `machine: ${os.cpus().length} CPUs visible, load average ${l1.toFixed(2)} / ${l5.toFixed(2)} (1 / 5 min) at start`;
}

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return -1;
  }
}

function environ(pid) {
  try {
    return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  } catch {
    return [];
  }
}

export function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

/**
 * The application process (of binary `app`) that this run's driver started. Other runs may have
 * the same binary open at the same time, so it is told apart by the throw-away HOME that
 * e2e/run.sh gave it.
 */
export function appProcess(app = process.env.VELMAR_APP) {
  const home = `HOME=${process.env.HOME}`;
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    let exe = '';
    try {
      exe = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    } catch {
      continue;
    }
    if (exe === app && environ(pid).includes(home)) found.push(pid);
  }
  // A child the host has forked but not yet replaced by exec has the same command line and HOME;
  // the application is the one whose parent is not among them.
  const roots = found.filter((pid) => !found.includes(parentOf(pid)));
  return roots.length ? Math.max(...roots) : null;
}

export function descendants(pid) {
  const all = readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number);
  const byParent = new Map();
  for (const p of all) {
    const pp = parentOf(p);
    if (!byParent.has(pp)) byParent.set(pp, []);
    byParent.get(pp).push(p);
  }
  const out = [];
  for (let queue = [...(byParent.get(pid) ?? [])]; queue.length; ) {
    const p = queue.shift();
    out.push(p);
    queue.push(...(byParent.get(p) ?? []));
  }
  return out;
}

export function kib(file, key) {
  try {
    const m = readFileSync(file, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : NaN;
  } catch {
    return NaN;
  }
}

/** Resident memory of the host process and of its WebKit web content process(es), in KiB. */
export function memory(host) {
  if (!host) return { host: NaN, web: NaN };
  const web = webProcesses(host);
  return {
    host: kib(`/proc/${host}/status`, 'VmRSS'),
    web: web.length ? web.reduce((s, p) => s + kib(`/proc/${p}/status`, 'VmRSS'), 0) : NaN,
  };
}

/** User and system CPU time in seconds a process has used so far (clock ticks of 1/100 s). */
function cpuSeconds(pid) {
  try {
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch {
    return NaN;
  }
}

/**
 * CPU time used so far by the host and by its web processes, in seconds. On a loaded machine the
 * work a build does for the same output varies far less than the time it takes.
 */
export function cpuTime(host) {
  if (!host) return { host: NaN, web: NaN };
  const web = webProcesses(host);
  return { host: cpuSeconds(host), web: web.length ? web.reduce((s, p) => s + cpuSeconds(p), 0) : NaN };
}

const webProcesses = (host) => descendants(host).filter((p) => comm(p).startsWith('WebKitWebProces'));

/**
 * The anonymous part of the web processes' resident memory (their heaps, without the mapped
 * libraries), in KiB. Not for samplers: the kernel walks the whole address space for it.
 */
export function webAnonymous(host) {
  const web = host ? webProcesses(host) : [];
  return web.length ? web.reduce((s, p) => s + kib(`/proc/${p}/smaps_rollup`, 'Anonymous'), 0) : NaN;
}

/** Samples memory() every `everyMs` until stopped; keeps the peak of each. */
export function memorySampler(host, everyMs = 500) {
  const peak = { host: 0, web: 0 };
  const take = () => {
    const m = memory(host);
    if (m.host > peak.host) peak.host = m.host;
    if (m.web > peak.web) peak.web = m.web;
  };
  take();
  const timer = setInterval(take, everyMs);
  return {
    stop() {
      clearInterval(timer);
      take();
      return peak;
    },
  };
}

/** Opens `dir` as the workspace through the store the page exposes to automation. */
export async function openFolder(driver, dir) {
  const failure = await driver.executeAsyncScript((d, done) => {
    window.__velmarAutomation.workspace.getState().openFolder(d).then(() => done(null), (e) => done(String(e)));
  }, dir);
  if (failure !== null) throw new Error(`openFolder(${dir}) failed: ${failure}`);
}

/** Long page-side scripts: the default 30 s script limit is far too short for these runs. */
export async function longScripts(driver, timeoutMs = 15 * 60 * 1000) {
  await driver.manage().setTimeouts({ script: timeoutMs });
}

/** A seeded generator (mulberry32), so generated trees are the same on every run. */
export function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * Waits until the host answers at once again: opening a folder starts background scans that hold the
 * host's command thread for a while, and a figure taken meanwhile measures them, not what it names.
 * Resolves with how long that took.
 */
export async function hostSettled(driver, { quietMs = 20, runs = 25, timeoutMs = 120_000 } = {}) {
  return driver.executeAsyncScript(
    (quiet, need, limit, done) => {
      const t0 = performance.now();
      let streak = 0;
      (async () => {
        while (streak < need && performance.now() - t0 < limit) {
          const t = performance.now();
          await window.__VELMAR__.invoke('get_workspace', {});
          streak = performance.now() - t < quiet ? streak + 1 : 0;
          if (streak === 0) await new Promise((r) => setTimeout(r, 50));
        }
        done(performance.now() - t0);
      })();
    },
    quietMs,
    runs,
    timeoutMs,
  );
}

/** A bare WebKitGTK program of bench/ (`source`, a C file), built into host/build/bench once per change of its source. */
export function builtFloor(source, flags = []) {
  const here = path.dirname(new URL(import.meta.url).pathname);
  const src = path.join(here, source);
  const dir = path.join(here, '..', 'host', 'build', 'bench');
  const bin = path.join(dir, path.basename(source, '.c'));
  mkdirSync(dir, { recursive: true });
  let fresh = false;
  try {
    fresh = statSync(bin).mtimeMs >= statSync(src).mtimeMs;
  } catch {}
  if (!fresh) {
    const libs = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1']).toString().trim().split(/\s+/);
    execFileSync('cc', ['-O2', ...flags, '-o', bin, src, ...libs], { stdio: 'inherit' });
  }
  return bin;
}
