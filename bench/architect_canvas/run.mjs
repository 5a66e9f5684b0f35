// Keystroke to paint while typing an entity name on a canvas of 150 entities and 200
// relationships, against React Flow drawing the same nodes with its default node type. Runs both
// pages in headless Chromium from Vite's dev server on loopback; prints medians and p95.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withVitePage } from '../../test/lib/vitePage.mjs';

const KEYS = 60;
const here = dirname(fileURLToPath(import.meta.url));

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

// Each keystroke is stamped in the page when its event arrives; "painted" is the first frame
// after the change, plus the task that follows it (the frame's paint has then been produced).
async function measure(page, url, focus) {
  await page.goto(url);
  await page.locator('.react-flow__node').nth(149).waitFor({ state: 'attached', timeout: 120_000 });
  await focus(page);
  await page.evaluate(() => {
    window.__lat = [];
    window.addEventListener(
      'keydown',
      (e) => {
        const t0 = e.timeStamp;
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => window.__lat.push(performance.now() - t0);
          ch.port2.postMessage(0);
        });
      },
      { capture: true },
    );
  });
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.press(i % 10 === 9 ? 'Backspace' : String.fromCharCode(97 + (i % 26)));
    await page.waitForTimeout(30);
  }
  await page.waitForFunction((n) => window.__lat.length >= n, KEYS);
  return { lat: await page.evaluate(() => window.__lat), typed: await readTyped(page) };
}

const readTyped = (page) =>
  page.evaluate(() => document.querySelector('.react-flow__node[data-id="e0"] input[aria-label="Entity name"]')?.value ??
      document.querySelector('.react-flow__node[data-id="e0"]')?.textContent);

function check(name, typed) {
  // 60 keys: 54 letters and 6 backspaces leave "Entity0" and 48 letters.
  if (typeof typed !== 'string' || typed.length !== 'Entity0'.length + 48) throw new Error(`${name}: the keystrokes did not all land (${typed})`);
}

await withVitePage(here, { viewport: { width: 1400, height: 900 } }, async (page, base) => {
  const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
  const rows = [];
  for (let r = 0; r < rounds; r++) {
    const ours = await measure(page, `${base}?mode=ours`, async (p) => {
      // The card may lie outside the visible part of the canvas; focus reaches it anyway.
      await p.locator('.react-flow__node[data-id="e0"] input[aria-label="Entity name"]').focus();
      await p.keyboard.press('End');
    });
    const flow = await measure(page, `${base}?mode=flow`, async (p) => {
      await p.locator('.react-flow__pane').click({ position: { x: 5, y: 5 } });
    });
    check('canvas', ours.typed);
    check('React Flow', flow.typed);
    rows.push({ ours: ours.lat, flow: flow.lat });
    const { ours: o, flow: f } = rows[rows.length - 1];
    const o50 = quantile(o, 0.5);
    const f50 = quantile(f, 0.5);
    console.log(
      `round ${r + 1}: canvas keystroke→paint median ${o50.toFixed(1)} ms p95 ${quantile(o, 0.95).toFixed(1)} ms; ` +
        `React Flow default nodes median ${f50.toFixed(1)} ms p95 ${quantile(f, 0.95).toFixed(1)} ms; ratio ${(o50 / f50).toFixed(2)}`,
    );
  }
});
