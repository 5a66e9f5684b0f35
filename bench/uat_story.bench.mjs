// A 50-step click/assert acceptance story played by the IDE in its hidden frame (the inspector
// script polling the local bridge) against the same steps driven directly through playwright-core
// in Chromium on the same page (ratio), and the bytes that uat_snapshot moves to the page over a
// run with five screenshots.
// Run: bench/run.sh uat_story
import { test } from 'node:test';

import { launch, quit } from '../e2e/lib/app.mjs';
import { machineLine, median, ms, table } from './lib.mjs';
import { serveCanvasProject } from './uat_project.mjs';

const SAMPLES = 3;
const STEPS = 50;

const COUNTER = [
  "import { useState } from 'react';",
  "import { createRoot } from 'react-dom/client';",
  'function App() {',
  '  const [n, setN] = useState(0);',
  '  return (',
  '    <main>',
  '      <h1 id="count">{n}</h1>',
  '      <button id="inc" onClick={() => setN(n + 1)}>+1</button>',
  '    </main>',
  '  );',
  '}',
  "createRoot(document.getElementById('root')).render(<App />);",
  '',
].join('\n');

const story = (steps) => ({ title: 'bench', goal: '', tags: [], steps });

// Alternating clicks and checks of the counter they move: 25 of each.
const clickAssert = () =>
  Array.from({ length: STEPS }, (_, i) => (i % 2 === 0 ? { kind: 'click', selector: '#inc' } : { kind: 'assert_text', selector: '#count', expected: String((i + 1) / 2) }));

function runInIde(driver, s, devUrl) {
  return driver.executeAsyncScript(
    (st, url, done) => {
      let bytes = 0;
      const t0 = performance.now();
      window.__velmarUat
        .runUatStory({ story: st, devUrl: url, onProgress: (snap) => (bytes += JSON.stringify(snap).length) })
        .then(
          (r) => done({ ms: performance.now() - t0, verdict: r.verdict, bytes }),
          (e) => done({ error: String(e && e.message ? e.message : e) }),
        );
    },
    s,
    devUrl,
  );
}

async function runDirect(url) {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    const samples = [];
    for (let k = 0; k < SAMPLES; k++) {
      const page = await browser.newPage();
      await page.goto(url);
      await page.waitForSelector('#inc');
      const t0 = performance.now();
      for (const step of clickAssert()) {
        if (step.kind === 'click') await page.click(step.selector);
        else if (!(await page.textContent(step.selector)).includes(step.expected)) throw new Error(`mismatch at ${step.expected}`);
      }
      samples.push(performance.now() - t0);
      await page.close();
    }
    return median(samples);
  } finally {
    await browser.close();
  }
}

test('50-step acceptance story: hidden frame vs direct driving', { timeout: 600000 }, async () => {
  console.log(machineLine());
  const project = await serveCanvasProject({
    'index.html': '<!doctype html><html><head><title>bench</title></head><body><div id="root"></div><script type="module" src="/src/main.jsx"></script></body></html>',
    'src/main.jsx': COUNTER,
  });
  const driver = await launch();
  try {
    await driver.manage().setTimeouts({ script: 300000 });
    // Warm-up: Vite's first request optimises the dependencies.
    await runInIde(driver, story([{ kind: 'wait_for', selector: '#inc' }]), project.url);
    const ide = [];
    let verdicts = new Set();
    for (let k = 0; k < SAMPLES; k++) {
      const r = await runInIde(driver, story(clickAssert()), project.url);
      if (r.error) throw new Error(r.error);
      verdicts.add(r.verdict);
      ide.push(r.ms);
    }
    const shots = await runInIde(
      driver,
      story(Array.from({ length: 10 }, (_, i) => (i % 2 ? { kind: 'screenshot' } : { kind: 'click', selector: '#inc' }))),
      project.url,
    );
    const direct = await runDirect(project.url);
    const ideMs = median(ide);
    console.log(
      table([
        ['row', 'value'],
        ['IDE hidden frame, 50 steps (median of 3)', ms(ideMs)],
        ['playwright-core in Chromium, same 50 steps', ms(direct)],
        ['ratio IDE / direct', `${(ideMs / direct).toFixed(1)}×`],
        ['verdicts', [...verdicts].join(', ')],
        ['uat_snapshot bytes over a run with 5 screenshots', `${(shots.bytes / 1024).toFixed(0)} KiB (${shots.verdict})`],
      ]),
    );
  } finally {
    await quit(driver);
    await project.stop();
  }
});
