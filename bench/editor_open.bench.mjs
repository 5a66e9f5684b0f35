// Opening a 5 MB TypeScript file in the real window's editor: time to the first lines on screen,
// to the last line after Ctrl+End, and what read_file alone costs for the same file.
// Run: bench/run.sh editor_open   (several builds side by side: VELMAR_BENCH_APPS="old new", rounds alternating)
import { test } from 'node:test';
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { invoke, launch, quit, waitFor } from '../e2e/lib/app.mjs';
import { Keys, appProcess, longScripts, machineLine, median, memory, mib, ms, openFolder, pause, rng, table, webAnonymous } from './lib.mjs';

const TARGET_BYTES = 5 * 1024 * 1024;
const SAMPLES = 3;
const FIRST = 'velmar_bench_first_line';
const LAST = 'velmar_bench_last_line';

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
    await pause(1000);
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
  const results = new Map(apps.map((a) => [a, []]));
  try {
    // Rounds alternate between the binaries, so that load on the machine falls on each alike.
    for (let r = 0; r < rounds; r++) for (const app of apps) results.get(app).push(await session(app, dir, big, small, text));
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
