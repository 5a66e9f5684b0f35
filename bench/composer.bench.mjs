// A fast-mode Composer run in the real window on a 10,000-line file, with the fake provider
// answering a plan and an update of the whole file: the time from the Run key to the result view
// and to the first operation's diff on screen, against the same two answers streamed through the
// page's own adapters with nothing else done (the ratio).
// Run: bench/run.sh composer
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { roleReply, startFakeProvider } from '../test/fake-provider/server.mjs';
import { launch, quit, waitFor } from '../e2e/lib/app.mjs';
import { longScripts, machineLine, median, ms, openFolder, table } from './lib.mjs';

const LINES = 10000;
const SAMPLES = 3;
const CHUNK = 512;
const KEYS = { anthropic: `sk-ant-bench-${'a'.repeat(32)}`, openai: `sk-bench-${'o'.repeat(32)}` };

const source = Array.from({ length: LINES }, (_, i) => `export const value${i} = ${i}; // line ${i + 1} of the benchmark file`).join('\n') + '\n';
const updated = source.replace('export const value0 = 0;', 'export const value0 = 100;');
const PLAN = JSON.stringify({
  goal: 'Change value0',
  steps: [{ id: 's1', title: 'Change value0', detail: 'Set value0 to 100.', files: ['big.ts'] }],
  filesToTouch: ['big.ts'],
  assumptions: [],
  risks: [],
});
const IMPLEMENTER = `Updated.\n\n\`\`\`velmar:update path="big.ts"\n${updated}\`\`\``;

/** One run from the Run key (Shift+Enter) to the result view and to the diff's lines on screen. */
function timeRun(driver) {
  return driver.executeAsyncScript((done) => {
    const field = document.querySelector('textarea[aria-label="Composer request"]');
    const t0 = performance.now();
    let result = NaN;
    const poll = () => {
      if (Number.isNaN(result) && document.querySelector('[data-testid="composer-result"]')) result = performance.now() - t0;
      const diff = document.querySelector('[data-testid="composer-result"] .monaco-diff-editor .modified .view-lines');
      if (!Number.isNaN(result) && diff && diff.textContent.includes('value0')) return done({ result, diff: performance.now() - t0 });
      if (document.querySelector('[data-testid="composer-error"]')) return done({ error: document.querySelector('[data-testid="composer-error"]').textContent });
      if (performance.now() - t0 > 120000) return done({ error: 'no result in 120 s' });
      setTimeout(poll, 2);
    };
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true, bubbles: true, cancelable: true }));
    poll();
  });
}

/** The same two answers read through the adapters the agents use, with nothing done with them. */
function timeStreams(driver) {
  return driver.executeAsyncScript((done) => {
    const providers = window.__velmarAutomation.providers;
    const read = async (id, model) => {
      let n = 0;
      for await (const e of providers.get(id).stream({ model, maxTokens: 64, messages: [{ role: 'user', content: 'bench' }] })) {
        if (e.kind === 'text') n += e.text.length;
        if (e.kind === 'error') throw new Error(e.error);
      }
      return n;
    };
    const t0 = performance.now();
    read('anthropic', 'claude-3-5-haiku-20241022')
      .then(() => read('openai', 'gpt-4o'))
      .then(() => done({ streams: performance.now() - t0 }), (e) => done({ error: String(e) }));
  });
}

test('composer fast mode on a 10,000-line file', { timeout: 20 * 60 * 1000 }, async () => {
  const dir = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-bench-composer-')));
  const fake = await startFakeProvider();
  let driver;
  try {
    writeFileSync(path.join(dir, 'big.ts'), source);
    execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: dir });
    driver = await launch();
    await longScripts(driver);
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
    await openFolder(driver, dir);
    await driver.executeScript(
      (keys, a, o) => {
        const p = window.__velmarAutomation.providers;
        p.get('anthropic').setApiKey(keys.anthropic);
        p.get('anthropic').setBaseURL(a);
        p.get('openai').setApiKey(keys.openai);
        p.get('openai').setBaseURL(o);
      },
      KEYS,
      fake.anthropicBaseURL,
      fake.openaiBaseURL,
    );
    await driver.executeAsyncScript((f, done) => window.__velmarAutomation.editorTabs.getState().open(f).then(done, done), path.join(dir, 'big.ts'));
    await waitFor(driver, () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes('value0'), 30000);

    const rows = [['sample', 'Run → result view', 'Run → first diff', 'streams alone', 'result / streams', 'diff / streams']];
    const results = [];
    const diffs = [];
    const streams = [];
    for (let i = 0; i < SAMPLES; i++) {
      fake.reset();
      fake.scriptRoles({ planner: [{ text: PLAN, chunk: CHUNK }], implementer: [{ text: IMPLEMENTER, chunk: CHUNK }] });
      await driver.executeScript(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true })));
      await waitFor(driver, () => document.querySelector('textarea[aria-label="Composer request"]') !== null);
      await driver.executeScript(() => {
        const field = document.querySelector('textarea[aria-label="Composer request"]');
        const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
        set.call(field, 'set value0 to 100');
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await waitFor(driver, () => [...document.querySelectorAll('button')].some((b) => b.textContent.startsWith('Fast mode') && !b.disabled));
      const run = await timeRun(driver);
      if (run.error) throw new Error(run.error);
      await driver.executeScript(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
      await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Composer"]') === null);

      fake.reset();
      // The same answers, in the same chunks, each served to whichever vendor route asks first.
      fake.script('anthropic', { type: 'sse', frames: roleReply('anthropic', { text: PLAN, chunk: CHUNK }).frames });
      fake.script('openai', { type: 'sse', frames: roleReply('openai', { text: IMPLEMENTER, chunk: CHUNK }).frames });
      const alone = await timeStreams(driver);
      if (alone.error) throw new Error(alone.error);
      results.push(run.result);
      diffs.push(run.diff);
      streams.push(alone.streams);
      rows.push([String(i + 1), ms(run.result), ms(run.diff), ms(alone.streams), (run.result / alone.streams).toFixed(2), (run.diff / alone.streams).toFixed(2)]);
    }
    const mr = median(results);
    const md = median(diffs);
    const mstream = median(streams);
    rows.push(['median', ms(mr), ms(md), ms(mstream), (mr / mstream).toFixed(2), (md / mstream).toFixed(2)]);
    console.log(machineLine());
    console.log(`file: ${LINES} lines, ${(source.length / 1024).toFixed(0)} KiB; answers in chunks of ${CHUNK} characters; ${SAMPLES} samples`);
    console.log(table(rows));
  } finally {
    await quit(driver);
    await fake.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
