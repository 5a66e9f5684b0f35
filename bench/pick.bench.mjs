// An Edit UI pick on pages of 1k, 10k and 100k elements: from the click in the framed page to the
// dialog on screen in the IDE, with the real html2canvas and with a stand-in that draws nothing
// (the difference is the thumbnail's share), and the pick's payload (thumbnail and markup) in bytes.
// Run: bench/run.sh pick
import { test } from 'node:test';

import { invoke, launch, quit, waitFor } from '../e2e/lib/app.mjs';
import { epochNow, machineLine, median, ms, pause, table } from './lib.mjs';
import { serveCanvasProject } from './uat_project.mjs';

// VELMAR_BENCH_SIZES=1000,10000 measures fewer pages: on a loaded machine the 100k page takes minutes.
const SIZES = (process.env.VELMAR_BENCH_SIZES ?? '1000,10000,100000').split(',').map(Number);
const SAMPLES = 2;

// `?stub=1` gives the page an html2canvas of its own that draws nothing; the inspector uses an
// existing one first.
const page = (n) =>
  '<!doctype html><html><head><title>pick</title><script>if (location.search.includes("stub=1")) window.html2canvas = () => Promise.resolve(Object.assign(document.createElement("canvas"), { width: 1, height: 1 }));</script></head><body>' +
  '<button id="target" style="padding:8px">Pick me</button><main>' +
  Array.from({ length: n }, (_, i) => `<span class="c">${i}</span>`).join('') +
  '</main></body></html>';

async function frame(driver, url) {
  const { value: stats } = await invoke(driver, 'inspect_server_stats', {});
  const { value: port } = await invoke(driver, 'inspect_server_port', {});
  await driver.executeScript(
    (src) => {
      document.querySelector('#bench-frame')?.remove();
      const f = document.createElement('iframe');
      f.id = 'bench-frame';
      f.src = src;
      Object.assign(f.style, { position: 'fixed', left: '0', top: '0', width: '1000px', height: '700px', zIndex: '50', background: 'white' });
      document.body.appendChild(f);
    },
    `${url}&velmar=1&velmar_port=${port}&velmar_token=${stats.token}`,
  );
  const el = await driver.findElement({ css: '#bench-frame' });
  await driver.switchTo().frame(el);
  await driver.findElement({ css: '#target' });
  await driver.switchTo().defaultContent();
}

async function pickOnce(driver) {
  await invoke(driver, 'ui_editor_set_mode', { on: true });
  // The page learns of the mode on its next poll.
  await pause(1200);
  await driver.executeScript(() => {
    window.__pickSeen = null;
    const mo = new MutationObserver(() => {
      if (!window.__pickSeen && document.querySelector('[role="dialog"][aria-label="Edit UI"]')) {
        window.__pickSeen = performance.timeOrigin + performance.now();
        mo.disconnect();
      }
    });
    mo.observe(document.body, { childList: true, subtree: true });
  });
  await driver.switchTo().frame(await driver.findElement({ css: '#bench-frame' }));
  const t0 = epochNow();
  await driver.findElement({ css: '#target' }).click();
  await driver.switchTo().defaultContent();
  const seen = await waitFor(driver, () => window.__pickSeen, 120000);
  const bytes = await driver.executeScript(() => {
    const img = document.querySelector('[role="dialog"] img');
    const html = document.querySelector('[data-testid="ui-editor-html"]');
    return [img ? img.getAttribute('src').length : 0, html ? html.textContent.length : 0];
  });
  await driver.executeScript(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
  await waitFor(driver, () => !document.querySelector('[role="dialog"][aria-label="Edit UI"]'));
  return { ms: seen - t0, thumb: bytes[0], html: bytes[1] };
}

test('Edit UI pick on large pages', { timeout: 900000 }, async () => {
  console.log(machineLine());
  const files = Object.fromEntries(SIZES.map((n) => [`p${n}.html`, page(n)]));
  const project = await serveCanvasProject(files);
  const driver = await launch();
  const rows = [['page', 'click → dialog', 'with drawing-free html2canvas', 'thumbnail share', 'thumbnail bytes', 'markup bytes']];
  try {
    for (const n of SIZES) {
      const real = [];
      const stub = [];
      let last;
      for (const [url, into] of [
        [`${project.url}p${n}.html?x=1`, real],
        [`${project.url}p${n}.html?stub=1`, stub],
      ]) {
        await frame(driver, url);
        for (let k = 0; k < SAMPLES; k++) {
          const r = await pickOnce(driver);
          into.push(r.ms);
          if (into === real) last = r;
        }
      }
      const a = median(real);
      const b = median(stub);
      rows.push([`${n / 1000}k elements`, ms(a), ms(b), `${Math.max(0, ((a - b) / a) * 100).toFixed(0)} %`, String(last.thumb), String(last.html)]);
      // Each page's row as soon as it is measured, so a run cut short still reports.
      console.log(table(rows));
    }
  } finally {
    await quit(driver);
    await project.stop();
  }
});
