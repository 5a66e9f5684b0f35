// Start-up, command round trip and idle memory of the real application.
// Run: bench/run.sh (builds nothing; uses host/build's binary under Xvfb).
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { launch, invoke, quit } from '../e2e/lib/app.mjs';
import { builtFloor, descendants, kib, machineLine, percentile } from './lib.mjs';

/** The same two loops through a bare WebKitGTK window (bench/webkit_floor.c). */
function floorSamples() {
  const bin = builtFloor('webkit_floor.c');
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
  const web = descendants(host);
  // A process that ended since it was listed counts for nothing.
  const pss = web.reduce((sum, pid) => sum + (kib(`/proc/${pid}/smaps_rollup`, 'Pss') || 0), 0);

  const p = percentile;
  const fmt = (a) => `p50 ${p(a, 50).toFixed(2)} ms, p99 ${p(a, 99).toFixed(2)} ms`;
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
