// Idle cost of the inspector script: one dev page (the React 19 fixture's template app on its
// real Vite dev server) framed by a loopback outer page with the activation parameters and the
// real host's bridge, against the same page opened unframed, where the script stays inert. For
// each: bridge requests per second (the bridge's own counters) and the renderer's main-thread
// task time over the window (Chromium's Performance.getMetrics TaskDuration). Headless Chromium;
// VELMAR_BENCH_SECONDS sets the window (60 by default).
import os from 'node:os';
import { activation, chromiumBrowser, outerUrl, pause, startHost, startOuter, startVite, until } from '../test/inspector/lib.mjs';

const seconds = Number(process.env.VELMAR_BENCH_SECONDS ?? 60);
console.log(`cpus ${os.cpus().length}, load ${os.loadavg().map((n) => n.toFixed(2)).join(' ')}, window ${seconds} s`);

const host = await startHost();
const outer = await startOuter();
const vite = await startVite('react19-app');
const browser = await chromiumBrowser();
const page = browser.page;
const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;

async function measure(label, url, ready) {
  await browser.open(url);
  await ready();
  // Let start-up work (module loading, the dev server's client) settle before the window opens.
  await pause(3000);
  const s0 = await host.stats();
  const t0 = await taskSeconds();
  const w0 = Date.now();
  await pause(seconds * 1000);
  const wall = (Date.now() - w0) / 1000;
  const t1 = await taskSeconds();
  const s1 = await host.stats();
  const requests = s1.polls - s0.polls + (s1.beacons - s0.beacons);
  const row = { label, requestsPerSecond: requests / wall, cpuMs: (t1 - t0) * 1000, cpuPercent: ((t1 - t0) / wall) * 100 };
  console.log(
    `${label.padEnd(34)} ${row.requestsPerSecond.toFixed(2).padStart(7)} req/s   main-thread ${row.cpuMs.toFixed(0).padStart(6)} ms (${row.cpuPercent.toFixed(2)}%)`,
  );
  return row;
}

try {
  const dev = vite.origin + '/';
  const framed = await measure('framed with the inspector', outerUrl(outer, activation(dev, { port: host.port, token: host.token })), () =>
    until('the framed page to poll', async () => (await host.stats()).polls > 0),
  );
  const plain = await measure('same page unframed (inert)', activation(dev, { port: host.port, token: host.token }), () =>
    until('the page', () => browser.pageEval(() => !!document.querySelector('button.counter'))),
  );
  console.log(`ratio framed/unframed main-thread time: ${(framed.cpuMs / Math.max(plain.cpuMs, 1e-3)).toFixed(2)}x`);
  console.log(`extra main-thread time per second framed: ${((framed.cpuMs - plain.cpuMs) / seconds).toFixed(2)} ms/s`);
} finally {
  await browser.close();
  await Promise.all([vite.stop(), outer.stop(), host.stop()]);
}
