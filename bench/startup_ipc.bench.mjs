// Start-up, command round trip and idle memory of the real application.
// Run: bench/run.sh (builds nothing; uses host/build's binary under Xvfb).
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { launch, invoke, quit } from '../e2e/lib/app.mjs';
import { machineLine } from './lib.mjs';

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

function kib(file, key) {
  try {
    const m = readFileSync(file, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

const here = path.dirname(new URL(import.meta.url).pathname);

/** The same two loops through a bare WebKitGTK window (bench/webkit_floor.c), built once per change. */
function floorSamples() {
  const src = path.join(here, 'webkit_floor.c');
  const dir = path.join(here, '..', 'host', 'build', 'bench');
  const bin = path.join(dir, 'webkit_floor');
  mkdirSync(dir, { recursive: true });
  let fresh = false;
  try {
    fresh = statSync(bin).mtimeMs >= statSync(src).mtimeMs;
  } catch {}
  if (!fresh) {
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1']).toString().trim().split(/\s+/);
    execFileSync('cc', ['-O2', '-o', bin, src, ...flags], { stdio: 'inherit' });
  }
  return JSON.parse(execFileSync(bin, [], { timeout: 120_000, env: process.env }).toString().trim().split('\n').pop());
}

test('start-up, round trips and idle memory', async () => {
  const started = performance.now();
  const driver = await launch();
  const first = await invoke(driver, 'get_workspace', {});
  const startupMs = performance.now() - started;
  if (!first.ok) throw new Error('first command failed');

  // Timed inside the page, so WebDriver's own latency is not counted.
  const noop = await driver.executeAsyncScript(`
    const done = arguments[0];
    (async () => {
      const t = [];
      for (let i = 0; i < 20; i++) await window.__VELMAR__.invoke('get_workspace', {});
      // The page's clock is coarse (1 ms): each sample is the mean of a batch of ten calls.
      for (let i = 0; i < 200; i++) {
        const s = performance.now();
        for (let j = 0; j < 10; j++) await window.__VELMAR__.invoke('get_workspace', {});
        t.push((performance.now() - s) / 10);
      }
      done(t);
    })();`);

  // 1 MB each way: the page sends it to the host, the host delivers it back as an event.
  const payload = await driver.executeAsyncScript(`
    const done = arguments[0];
    (async () => {
      const big = 'x'.repeat(1 << 20);
      let resolveEvent;
      const unsub = window.__VELMAR__.subscribe((name, p) => { if (name === 'bench:echo') resolveEvent(p); });
      await window.__VELMAR__.invoke('plugin:event|listen', { event: 'bench:echo' });
      const t = [];
      for (let i = 0; i < 60; i++) {
        const got = new Promise((r) => { resolveEvent = r; });
        const s = performance.now();
        await window.__VELMAR__.invoke('plugin:event|emit', { event: 'bench:echo', payload: { data: big } });
        const p = await got;
        if (p.data.length !== big.length) throw new Error('short echo');
        t.push(performance.now() - s);
      }
      unsub();
      done(t.slice(10));
    })();`);

  await new Promise((r) => setTimeout(r, 3000));
  const host = Number(execFileSync('pgrep', ['-n', '-f', `${process.env.VELMAR_APP} --automation`]).toString().trim());
  const rss = kib(`/proc/${host}/status`, 'VmRSS');
  const web = [];
  for (let queue = children(host); queue.length; ) {
    const pid = queue.shift();
    web.push(pid);
    queue.push(...children(pid));
  }
  const pss = web.reduce((sum, pid) => sum + kib(`/proc/${pid}/smaps_rollup`, 'Pss'), 0);

  const fmt = (a) => {
    const s = [...a].sort((x, y) => x - y);
    return `p50 ${percentile(s, 50).toFixed(2)} ms, p99 ${percentile(s, 99).toFixed(2)} ms`;
  };
  const p = (a, q) => percentile([...a].sort((x, y) => x - y), q);
  const met = (ok) => (ok ? 'met' : 'MISSED');
  // Measured after the application's loops, on the same display, so both see the same machine.
  const floor = floorSamples();
  const ratio = (ours, base) => p(ours, 50) / p(base, 50);
  console.log(`start-up (process start to first command answered, via WebDriver): ${startupMs.toFixed(0)} ms`);
  console.log(machineLine());
  console.log(`no-op command round trip: ${fmt(noop)}; bare WebKitGTK ${fmt(floor.noop)}; ratio ${ratio(noop, floor.noop).toFixed(2)}×   goal <= 1.2× (${met(ratio(noop, floor.noop) <= 1.2)}), p99 <= 2 ms (${met(p(noop, 99) <= 2)})`);
  console.log(`1 MB payload to the host and back: ${fmt(payload)}; bare WebKitGTK ${fmt(floor.mb)}; ratio ${ratio(payload, floor.mb).toFixed(2)}×   goal <= 1.2× (${met(ratio(payload, floor.mb) <= 1.2)})`);
  console.log(`idle memory: host RSS ${(rss / 1024).toFixed(1)} MiB, WebKit processes PSS ${(pss / 1024).toFixed(1)} MiB (${web.length} processes)`);
  await quit(driver);
});
