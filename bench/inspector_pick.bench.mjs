// A UI-editor pick on pages of 1,000, 10,000 and 100,000 elements: a real click in the framed page
// (headless Chromium, the inspector script in the page's head as the dev-server plugin puts it, the
// real host's bridge behind it) to the selection the IDE opens its dialog with ("ui_editor:select"
// heard, then `ui_editor_get_selection` answered, as the UI editor's listener does). Each size is
// picked with the thumbnail and, alternating with it, with html2canvas refusing (the script then
// sends no thumbnail), so the difference is the thumbnail's share; the beacon's bytes are the
// POST body Chromium sent. Last, the element that holds the whole page is picked with the
// thumbnail allowed (its copy is past the script's cap from 10,000 elements on).
// VELMAR_BENCH_PICKS sets the picks per variant (5 by default); VELMAR_BENCH_BASELINE=<an older
// inspector-body.ts> measures that script too, size by size.
import { readFileSync } from 'node:fs';
import { activation, chromiumBrowser, inspectorBody, outerUrl, startHost, startOuter, startServer, until } from '../test/inspector/lib.mjs';
import { epochNow, machineLine, median, ms, table } from './lib.mjs';

const SIZES = [1000, 10000, 100000];
const PICKS = Number(process.env.VELMAR_BENCH_PICKS ?? 5);
// Past this a pick counts as lost; the script's own thumbnail limit is 5 s.
const PICK_LIMIT_MS = 30000;

const STYLE = `
  body { margin: 0; font: 14px/1.4 system-ui, sans-serif; color: #1f2430; background: #f4f5f8; }
  #app { padding-top: 24px; }
  .group { padding: 16px 24px; }
  .group > h2 { font-size: 18px; margin: 8px 0 12px; color: #3b4261; }
  .grid { display: grid; grid-template-columns: repeat(4, minmax(0, 1fr)); gap: 12px; }
  .card { background: #fff; border-radius: 8px; box-shadow: 0 1px 3px rgba(0,0,0,.12); padding: 12px; }
  .card-head { display: flex; justify-content: space-between; align-items: center; }
  .card-title { font-size: 15px; font-weight: 600; margin: 0; }
  .badge { background: #e0e7ff; color: #3730a3; border-radius: 999px; padding: 2px 8px; font-size: 11px; }
  .card-text { margin: 8px 0; color: #4b5263; }
  .card-text em { color: #7aa2f7; font-style: normal; }
  .card-actions { display: flex; gap: 8px; }
  .btn { border: 1px solid #c0c4d0; background: #fafbfc; border-radius: 6px; padding: 6px 12px; font: inherit; }
  .btn.primary { background: #7aa2f7; border-color: #5a82d7; color: #fff; font-weight: 600; }
  .card-foot { margin-top: 8px; font-size: 12px; color: #8a90a0; }
`;

// One card is eleven elements; twenty cards and a heading make a group.
function card(i) {
  return (
    `<div class="card"><div class="card-head"><h3 class="card-title">Item ${i}</h3><span class="badge">new</span></div>` +
    `<p class="card-text">A short line about item ${i}, <em>in stock</em>.</p>` +
    `<div class="card-actions"><button class="btn primary">Buy</button><button class="btn">Details</button></div>` +
    `<div class="card-foot"><span class="meta">#${i}</span></div></div>`
  );
}
const CARD_ELEMENTS = 11;

function pageOf(elements, body) {
  const parts = [];
  let count = 6; // html, head, style, script, body, #app
  let i = 0;
  while (count < elements) {
    parts.push(`<section class="group"><h2>Group ${i / 20 + 1}</h2><div class="grid">`);
    count += 3;
    for (let k = 0; k < 20 && count < elements; k++, i++) {
      parts.push(card(i));
      count += CARD_ELEMENTS;
    }
    parts.push('</div></section>');
  }
  return `<!doctype html><html><head><script>${body}</script><style>${STYLE}</style><title>pick ${elements}</title></head><body><div id="app">${parts.join('')}</div></body></html>`;
}

console.log(machineLine());
const scripts = [['current', await inspectorBody()]];
if (process.env.VELMAR_BENCH_BASELINE) {
  const source = readFileSync(process.env.VELMAR_BENCH_BASELINE, 'utf8');
  scripts.push(['baseline', (await import('data:text/javascript;charset=utf-8,' + encodeURIComponent(source))).INSPECTOR_BODY]);
}
const pages = new Map(scripts.flatMap(([name, body]) => SIZES.map((n) => [`/${name}/p${n}`, pageOf(n, body)])));
const site = await startServer((req, res) => {
  const html = pages.get(new URL(req.url, 'http://x').pathname);
  res.writeHead(html ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
  res.end(html ?? '');
});
const host = await startHost();
const outer = await startOuter();
const browser = await chromiumBrowser();
const page = browser.page;

// When each event reached this process, for the click-to-selection time.
const heard = [];
host.events.push = (...events) => {
  for (const e of events) heard.push({ name: e.name, at: epochNow() });
  return Array.prototype.push.apply(host.events, events);
};
await host.call('plugin:event|listen', { event: 'ui_editor:select' });

// Up to three copies of each beacon leave the page (an image request carrying it in its address,
// sendBeacon, fetch). Chromium's request events come late, so a copy is told to its pick by the
// pick's ts_ms, and the time it left is the frame's own resource timing.
const bodies = [];
page.on('request', (r) => {
  if (r.url().includes('/ui_editor/select') && r.postData()) bodies.push(r.postData());
});

async function onePick(target) {
  await host.call('ui_editor_clear');
  await browser.frameEval(0, () => performance.clearResourceTimings());
  heard.length = 0;
  const t0 = epochNow();
  await page.mouse.click(target.x, target.y);
  const clicked = epochNow();
  const arrived = await until('ui_editor:select', () => heard.find((e) => e.name === 'ui_editor:select'), PICK_LIMIT_MS, 2).catch(() => null);
  if (!arrived) return { lost: true };
  const selection = await host.call('ui_editor_get_selection');
  const done = epochNow();
  if (!selection) throw new Error('the event came without a selection');
  const stamp = `"ts_ms":${selection.ts_ms}`;
  const body = await until('the beacon request', () => bodies.find((b) => b.includes(stamp)), 5000, 5).catch(() => null);
  // Both on the frame's own clock: its click event and its resource timing, where a request
  // shows once it has ended (a copy of the previous pick's beacon may end after this click).
  const left = await until(
    'the beacon in the resource timing',
    () =>
      browser.frameEval(0, () => {
        const at = window.__bench_click_at__;
        const starts = performance
          .getEntriesByType('resource')
          .filter((e) => e.name.includes('/ui_editor/select') && e.startTime >= at)
          .map((e) => e.startTime);
        return starts.length ? Math.min(...starts) - at : null;
      }),
    3000,
    20,
  ).catch(() => null);
  return {
    ms: done - t0,
    clickReturnedMs: clicked - t0,
    beaconSentMs: left ?? NaN,
    beaconBytes: body ? Buffer.byteLength(body) : NaN,
    thumbnailBytes: selection.thumbnail_data_url ? Buffer.byteLength(selection.thumbnail_data_url) : 0,
    matches: selection.matches.length,
    tag: selection.tag_name,
  };
}

// Swaps the page's cached html2canvas promise for one that answers null, as a failed load does.
const setThumbnails = (on) =>
  browser.frameEval(0, (enabled) => {
    if (!window.__bench_real_h2c__) window.__bench_real_h2c__ = window.__velmar_html2canvas_promise__;
    window.__velmar_html2canvas_promise__ = enabled ? window.__bench_real_h2c__ : Promise.resolve(null);
    return true;
  }, on);

const rows = [['elements', 'script', 'variant', 'click → selection', 'click → beacon left (page)', 'click returned', 'thumbnail share', 'beacon bytes', 'thumbnail bytes', 'lost']];
try {
  await host.call('ui_editor_set_mode', { on: true });
  for (const n of SIZES) for (const [script] of scripts) {
    const loadStart = epochNow();
    await browser.open(outerUrl(outer, activation(`${site.origin}/${script}/p${n}`, { port: host.port, token: host.token })));
    await browser.waitFrameReady(0);
    const counted = await browser.frameEval(0, () => document.getElementsByTagName('*').length);
    const box = await (await page.$('iframe')).boundingBox();
    const inner = await browser.frameEval(0, () => {
      const r = document.querySelectorAll('button.btn.primary')[5].getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    const target = { x: box.x + inner.x, y: box.y + inner.y };
    // On the window in the capture phase, so before the script's listener on the document.
    await browser.frameEval(0, () => window.addEventListener('click', (e) => (window.__bench_click_at__ = e.timeStamp), true));
    // Inside #app's own top padding, above the first group.
    const whole = { x: box.x + 40, y: box.y + 10 };
    // The mode reaches the page on its next state poll; the first pick also loads html2canvas.
    await until('the page to take picks', async () => {
      await host.call('ui_editor_clear');
      await page.mouse.click(target.x, target.y);
      return until('a pick', () => host.call('ui_editor_get_selection'), 2000, 50).catch(() => null);
    }, PICK_LIMIT_MS * 3, 0);
    console.log(`${n} (${script} script): ${counted} elements, loaded and warm in ${ms(epochNow() - loadStart)} (load ${machineLine().split('load average ')[1]})`);
    const runs = { with: [], without: [], whole: [] };
    for (let k = 0; k < PICKS; k++) {
      for (const variant of k % 2 ? ['without', 'with'] : ['with', 'without']) {
        await setThumbnails(variant === 'with');
        runs[variant].push(await onePick(target));
      }
    }
    await setThumbnails(true);
    // A script without the cap holds the page for long on the bigger pages: one pick only.
    for (let k = 0; k < (script === 'current' ? PICKS : 1); k++) {
      const pick = await onePick(whole);
      if (!pick.lost && pick.tag !== 'div') throw new Error(`the click at the top of the page picked a ${pick.tag}`);
      runs.whole.push(pick);
    }
    const m = (list, key) => median(list.filter((r) => !r.lost).map((r) => r[key]));
    const share = m(runs.with, 'ms') - m(runs.without, 'ms');
    const names = { with: 'thumbnail', without: 'no thumbnail', whole: '#app, thumbnail' };
    for (const variant of ['with', 'without', 'whole']) {
      const list = runs[variant];
      rows.push([
        String(n),
        script,
        names[variant],
        ms(m(list, 'ms')),
        ms(m(list, 'beaconSentMs')),
        ms(m(list, 'clickReturnedMs')),
        variant === 'with' ? `${ms(share)} (${((share / m(list, 'ms')) * 100).toFixed(0)}%)` : '',
        String(m(list, 'beaconBytes')),
        String(m(list, 'thumbnailBytes')),
        String(list.filter((r) => r.lost).length),
      ]);
    }
  }
  await host.call('ui_editor_set_mode', { on: false });
  console.log(table(rows));
  console.log(`button: median of ${PICKS} picks per variant, alternating; #app (the element holding the page): ${PICKS} picks (1 for the baseline) after them; ${machineLine().replace('at start', 'at end')}`);
} finally {
  await browser.close();
  await Promise.all([outer.stop(), site.stop(), host.stop()]);
}
