// Opening a 5 MB TypeScript file in the real window's editor: time to the first lines on screen,
// to the last line after Ctrl+End, and what read_file alone costs for the same file.
// A bare WebKitGTK window whose page is Monaco alone (bench/webkit_monaco_floor.c) opens and closes
// the same file beside them: what the editor itself keeps after close is the floor of the last figure.
// Run: bench/run.sh editor_open   (several builds side by side: VELMAR_BENCH_APPS="old new", rounds alternating)
import { test } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

import { invoke, launch, quit, waitFor } from '../e2e/lib/app.mjs';
import { Keys, appProcess, builtFloor, longScripts, machineLine, median, memory, mib, ms, openFolder, pause, rng, table, webAnonymous } from './lib.mjs';

const TARGET_BYTES = 5 * 1024 * 1024;
const SAMPLES = 3;
const FIRST = 'velmar_bench_first_line';
const LAST = 'velmar_bench_last_line';
const FLOOR = 'bare Monaco page (floor)';

function bigSource() {
  const r = rng(5);
  const words = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel'];
  const w = () => words[Math.floor(r() * words.length)];
  const lines = [`// ${FIRST}: generated for the editor benchmark`, ''];
  let size = lines.join('\n').length;
  for (let i = 0; size < TARGET_BYTES - 200; i++) {
    const block = [
      `/** ${w()} ${w()} for case ${i}, which the ${w()} path takes when ${w()} is set. */`,
      `export function ${w()}_${i}(input: ReadonlyArray<number>, label = '${w()}-${i}'): { total: number; label: string } {`,
      `  let total = ${Math.floor(r() * 1000)};`,
      `  for (const value of input) total += value * ${i % 97} + (value > ${i % 13} ? 1 : -1);`,
      `  return { total, label: \`\${label}:\${total.toFixed(2)}\` };`,
      '}',
      '',
    ];
    const text = block.join('\n') + '\n';
    lines.push(text);
    size += text.length;
  }
  lines.push(`export const ${LAST} = true;\n`);
  return lines.join('\n');
}

// The floor's page: the application's editor options and steps (one editor per open file, its model
// disposed with it and the collection hint of src/lib/collectSoon.ts after a large one), and nothing else.
const FLOOR_PAGE = (samples) => `<!doctype html><html><head><meta charset="utf-8">
<style>html, body, #c { margin: 0; width: 100%; height: 100%; overflow: hidden }</style></head><body><div id="c"></div>
<script src="/vs/loader.js"></script><script>
const say = (s) => window.webkit.messageHandlers.floor.postMessage(String(s));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const options = { minimap: { enabled: false }, automaticLayout: true, scrollBeyondLastLine: false, wordWrap: 'on', tabSize: 2,
  bracketPairColorization: { enabled: true }, guides: { bracketPairs: true, indentation: true }, stickyScroll: { enabled: false } };
const shown = (token) => document.querySelector('.monaco-editor .view-lines')?.textContent.includes(token);
async function until(token) { while (!shown(token)) await wait(4); }
function collectSoon() {
  for (let i = 0; i < 4; i++) { const f = document.createElement('iframe'); f.style.display = 'none'; document.body.appendChild(f); void f.contentWindow; f.remove(); }
}
function open(text, language, name) {
  const model = monaco.editor.createModel(text, language, monaco.Uri.file(name));
  return monaco.editor.create(document.getElementById('c'), { ...options, model });
}
function close(editor) {
  const model = editor.getModel();
  const large = model.getValueLength() > (1 << 20);
  editor.dispose();
  model.dispose();
  if (large) collectSoon();
}
window.onerror = (m) => say('error ' + m);
require.config({ paths: { vs: '/vs' } });
require(['vs/editor/editor.main'], async () => {
  try {
    let editor = open("export const warm = 'the editor loads its code here';\\n", 'typescript', '/small.ts');
    await until('warm');
    close(editor);
    const text = await (await fetch('/big.ts')).text();
    say('warm');
    await fetch('/go');
    for (let i = 0; i < ${samples}; i++) {
      const t0 = performance.now();
      editor = open(text, 'plaintext', '/big.ts');
      await until('${FIRST}');
      const first = performance.now() - t0;
      editor.setPosition({ lineNumber: editor.getModel().getLineCount(), column: 1 });
      editor.revealLine(editor.getModel().getLineCount());
      await until('${LAST}');
      say('open ' + first);
      await wait(100);
      close(editor);
      await wait(1500);
    }
    await wait(10000);
    say('after');
  } catch (e) {
    say('error ' + e);
  }
});
</script></body></html>`;

/** Monaco alone in a bare WebKitGTK window: the same warm-up, opens and closes, measured at the same moments. */
async function floorSession(text) {
  const min = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'node_modules', 'monaco-editor', 'min');
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/') return res.end(FLOOR_PAGE(SAMPLES));
    if (url.pathname === '/big.ts') return res.end(text);
    if (url.pathname === '/go') return void go.then(() => res.end());
    const file = path.join(min, path.normalize(url.pathname));
    if (!file.startsWith(min + path.sep)) return res.writeHead(404).end();
    try {
      res.writeHead(200, { 'content-type': file.endsWith('.css') ? 'text/css' : 'text/javascript' }).end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  let start;
  const go = new Promise((r) => (start = r));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const child = spawn(builtFloor('webkit_monaco_floor.c', ['-Wall', '-Wextra', '-Werror']), [`http://127.0.0.1:${server.address().port}/`], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    const at = {};
    const samples = [];
    const lines = createInterface({ input: child.stdout });
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the bare Monaco page never finished')), 600000);
      lines.on('line', (line) => {
        if (line.startsWith('error')) return reject(new Error(`bare Monaco page: ${line}`));
        if (line.startsWith('open ')) samples.push({ first: Number(line.slice(5)), webKiB: memory(child.pid).web });
        if (line === 'warm') {
          void settled(child.pid).then(() => {
            at.before = { web: memory(child.pid).web, anon: webAnonymous(child.pid) };
            start();
          }, reject);
        }
        if (line === 'after') at.after = { web: memory(child.pid).web, anon: webAnonymous(child.pid) };
        if (line === 'after') {
          clearTimeout(timer);
          resolve();
        }
      });
    });
    console.log(
      `bare Monaco page (floor): web process RSS ${mib(at.before.web)} before the first open, ${mib(at.after.web)} 10 s after closing the last` +
        ` (anonymous ${mib(at.before.anon)} -> ${mib(at.after.anon)}); first lines ${samples.map((s) => ms(s.first)).join(', ')}`,
    );
    return {
      first: median(samples.map((s) => s.first)),
      openMiB: (Math.max(...samples.map((s) => s.webKiB)) - at.before.web) / 1024,
      afterMiB: (at.after.web - at.before.web) / 1024,
    };
  } finally {
    child.kill();
    server.close();
  }
}

/**
 * Waits for the web process to stop growing after the warm-up (the language worker goes on loading
 * its libraries for seconds on a loaded machine), so that the baseline is not taken half-way.
 */
async function settled(pid, { stepMs = 1000, withinKiB = 1024, timeoutMs = 60000 } = {}) {
  const end = Date.now() + timeoutMs;
  let last = webAnonymous(pid);
  for (;;) {
    await pause(stepMs);
    const now = webAnonymous(pid);
    if (Math.abs(now - last) <= withinKiB || Date.now() > end) return;
    last = now;
  }
}

/** Opens the file in the page and times it there, so WebDriver's own latency is not counted. */
function openAndTime(driver, file) {
  return driver.executeAsyncScript(
    (file, token, done) => {
      const t0 = performance.now();
      let resolved = NaN;
      window.__velmarAutomation.editorTabs.getState().open(file).then(
        () => (resolved = performance.now() - t0),
        (e) => done({ error: String(e) }),
      );
      const shown = () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes(token);
      const poll = () => {
        if (!shown()) {
          if (performance.now() - t0 > 300000) done({ error: 'the first lines never showed' });
          else setTimeout(poll, 4);
          return;
        }
        const first = performance.now() - t0;
        // After the first paint, how long the page stays busy: gaps of a 0 ms timer over 50 ms.
        let last = performance.now();
        let longest = 0;
        let busyUntil = first;
        const watch = () => {
          const now = performance.now();
          const gap = now - last;
          last = now;
          if (gap > longest) longest = gap;
          if (gap > 50) busyUntil = now - t0;
          if (now - t0 - busyUntil > 2000) done({ resolved, first, busyUntil, longest });
          else setTimeout(watch, 0);
        };
        setTimeout(watch, 0);
      };
      poll();
    },
    file,
    FIRST,
  );
}

async function scrollToEnd(driver) {
  await driver.executeScript((token) => {
    const s = (window.__benchEnd = { t0: NaN, last: NaN });
    const onKey = (e) => {
      if (e.key !== 'End' || !e.ctrlKey || !Number.isNaN(s.t0)) return;
      s.t0 = performance.now();
      const poll = () => {
        if (document.querySelector('.monaco-editor .view-lines')?.textContent.includes(token)) {
          s.last = performance.now() - s.t0;
          document.removeEventListener('keydown', onKey, true);
        } else if (performance.now() - s.t0 > 300000) s.last = Infinity;
        else setTimeout(poll, 4);
      };
      poll();
    };
    document.addEventListener('keydown', onKey, true);
  }, LAST);
  await driver.findElement({ css: '.monaco-editor .view-lines' }).click();
  await driver.actions({ async: true }).keyDown(Keys.CONTROL).sendKeys(Keys.END).keyUp(Keys.CONTROL).perform();
  const deadline = Date.now() + 310000;
  for (;;) {
    const s = await driver.executeScript(() => window.__benchEnd);
    if (!Number.isNaN(s.last) && s.last !== null) return s.last;
    if (Date.now() > deadline) return NaN;
    await pause(50);
  }
}

/** One session of `binary`: the reads, then SAMPLES opens and closes; prints its tables. */
async function session(binary, dir, big, small, text) {
  const lineCount = text.split('\n').length;
  let driver;
  try {
    driver = await launch({ binary });
    await longScripts(driver);
    await openFolder(driver, dir);
    const host = appProcess(binary);

    // read_file alone, through the same bridge the editor tabs use.
    const reads = await driver.executeAsyncScript(
      async (file, expected, done) => {
        const t = [];
        for (let i = 0; i < 6; i++) {
          const s = performance.now();
          const got = await window.__VELMAR__.invoke('read_file', { path: file });
          t.push(performance.now() - s);
          if (got.length !== expected) return done({ error: `read ${got.length} characters, expected ${expected}` });
        }
        done({ t: t.slice(1) });
      },
      big,
      text.length,
    );
    if (reads.error) throw new Error(reads.error);

    // The editor's own code loads on its first use; that is not what this benchmark times.
    await driver.executeScript((f) => window.__velmarAutomation.editorTabs.getState().open(f), small);
    await waitFor(driver, () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes('warm'), 60000);
    await driver.executeScript((f) => window.__velmarAutomation.editorTabs.getState().close(f), small);
    await settled(host);
    const before = memory(host);
    const anonBefore = webAnonymous(host);

    const rows = [['sample', 'open() resolved', 'first lines shown', 'page busy until', 'longest stall', 'Ctrl+End to last line', 'web RSS after']];
    const samples = [];
    for (let i = 1; i <= SAMPLES; i++) {
      const o = await openAndTime(driver, big);
      if (o.error) throw new Error(o.error);
      const end = await scrollToEnd(driver);
      const mem = memory(host);
      samples.push({ ...o, end, webKiB: mem.web });
      rows.push([i, ms(o.resolved), ms(o.first), ms(o.busyUntil), ms(o.longest), Number.isFinite(end) ? ms(end) : 'never shown', mib(mem.web)]);
      await driver.executeScript((f) => window.__velmarAutomation.editorTabs.getState().close(f), big);
      await pause(1500);
    }
    // Give the page's collector time to hand back what the closed editors held.
    await pause(10000);
    const after = memory(host);
    const anonAfter = webAnonymous(host);
    const probe = await invoke(driver, 'get_workspace', {});

    console.log(`binary: ${binary}`);
    console.log(`file: ${(text.length / 1048576).toFixed(2)} MiB of TypeScript, ${lineCount} lines (${big})`);
    console.log(`read_file alone through the bridge: median ${ms(median(reads.t))} of ${reads.t.length} (min ${ms(Math.min(...reads.t))}, max ${ms(Math.max(...reads.t))})`);
    console.log(table(rows));
    console.log(
      `median: first lines ${ms(median(samples.map((s) => s.first)))}, last line after Ctrl+End ${ms(median(samples.map((s) => s.end)))}` +
        ` (times from the call to open() in the page; "busy until": the last time a 0 ms timer waited over 50 ms, within 2 s of quiet after it)`,
    );
    console.log(
      `memory: web process RSS ${mib(before.web)} before the first open, ${mib(after.web)} 10 s after closing the last` +
        ` (anonymous ${mib(anonBefore)} -> ${mib(anonAfter)}); host RSS ${mib(before.host)} -> ${mib(after.host)}`,
    );
    if (!probe.ok) console.log(`the host did not answer a command after the runs: ${probe.error}`);
    return {
      first: median(samples.map((s) => s.first)),
      openMiB: (Math.max(...samples.map((s) => s.webKiB)) - before.web) / 1024,
      afterMiB: (after.web - before.web) / 1024,
    };
  } finally {
    await quit(driver);
  }
}

test('opening a 5 MB file in the editor', async () => {
  console.log(machineLine());
  const apps = (process.env.VELMAR_BENCH_APPS || process.env.VELMAR_APP).split(/\s+/).filter(Boolean);
  const rounds = Number(process.env.VELMAR_BENCH_ROUNDS) || 1;
  const dir = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-editor-bench-')));
  const big = path.join(dir, 'big.ts');
  const small = path.join(dir, 'small.ts');
  const text = bigSource();
  writeFileSync(big, text);
  writeFileSync(small, `export const warm = 'the editor loads its code here';\n`);
  const results = new Map([...apps, FLOOR].map((a) => [a, []]));
  try {
    // Rounds alternate between the binaries, so that load on the machine falls on each alike.
    for (let r = 0; r < rounds; r++) {
      for (const app of apps) results.get(app).push(await session(app, dir, big, small, text));
      results.get(FLOOR).push(await floorSession(text));
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const signed = (v) => `${v < 0 ? '' : '+'}${v.toFixed(0)} MiB`;
  const rows = [['binary', 'first lines shown (median)', 'goal', 'web memory while open (largest, over before)', 'goal', 'web memory 10 s after closing (over before)', 'goal']];
  for (const [app, rs] of results) {
    const m = (k) => median(rs.map((x) => x[k]));
    rows.push([app, ms(m('first')), '<= 500 ms', signed(m('openMiB')), '<= +250 MB', signed(m('afterMiB')), '<= +10 MiB']);
  }
  console.log(`${machineLine()} (at the end); ${rounds} round(s) per binary, medians over rounds; per round: ${[...results].map(([a, rs]) => `${path.basename(a)} after ${rs.map((x) => signed(x.afterMiB)).join(', ')}`).join('; ')}`);
  console.log(table(rows));
});
