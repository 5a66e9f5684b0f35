// Large answers in the real window: a 1 MB answer of prose, a 1 MB answer on one line and a 10 MB
// answer of prose streamed from the fake provider into plain chat, from the first byte on screen
// to the answer's last byte shown (or, past the display cut, the finished message showing its cut
// with the control that shows the rest), against the same bytes read through the page's adapter
// alone (the ratio); and opening a workspace whose conversation file holds a 60 MB message. Each
// row carries the page's longest stall: the longest gap between animation frames, and the longest
// round trip of a small host call made every 20 ms.
// Run: bench/run.sh chat_large
//   VELMAR_BENCH_APPS="old new"  measures several builds in one run, side by side
//   VELMAR_BENCH_CAP_S=240       gives up on one row after this many seconds (the page may be frozen)
//   VELMAR_BENCH_CASES="1m 1m-line 10m open-60m save-10m save-60m"  only these rows
// The save rows: a workspace whose conversation holds a 10 or 60 MB message, saved once as one
// conversation_save call of the whole list (as the page saved before), then by the page itself
// after one more message that no model answers (the save alone) and after one more exchange,
// each until the file holds it.
import { test } from 'node:test';
import { existsSync, readFileSync, readdirSync, mkdtempSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { anthropic, startFakeProvider } from '../test/fake-provider/server.mjs';
import { configDir, launch, quit, waitFor } from '../e2e/lib/app.mjs';
import { Keys, appProcess, longScripts, machineLine, ms, openFolder, pause, table } from './lib.mjs';

const MB = 1024 * 1024;
const PIECE = 64;
const CAP_S = Number(process.env.VELMAR_BENCH_CAP_S ?? 240);
const APPS = (process.env.VELMAR_BENCH_APPS ?? process.env.VELMAR_APP).split(/\s+/).filter(Boolean);
const CASES = (process.env.VELMAR_BENCH_CASES ?? '1m 1m-line 10m open-60m save-10m save-60m').split(/\s+/).filter(Boolean);
const KEY = `sk-ant-bench-${'a'.repeat(32)}`;

const PROSE = 'The quick brown fox jumps over the lazy dog; then it reads src/app/page.tsx and explains it.\n';
const prose = (size) => PROSE.repeat(Math.ceil(size / PROSE.length)).slice(0, size);
const oneLine = (size) => prose(size).replaceAll('\n', ' ');
// A 10 MB answer in pieces of 64 characters is 160,000 events, and the adapter alone then took
// longer than the run's 15 minutes here: it streams in as many events as 1 MB, ten times larger.
const pieceOf = (text) => (text.length >= 10 * MB ? PIECE * 10 : PIECE);
const pieces = (text) => {
  const out = [];
  const size = pieceOf(text);
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
};

// The page's stall monitors: animation-frame gaps and the round trip of a small host call.
const START_MONITORS = () => {
  const m = { frameGap: 0, rtt: 0, stop: false };
  let last = performance.now();
  const frame = (t) => {
    if (t - last > m.frameGap) m.frameGap = t - last;
    last = t;
    if (!m.stop) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  (async () => {
    while (!m.stop) {
      const t = performance.now();
      await window.__VELMAR__.invoke('get_workspace', {});
      const took = performance.now() - t;
      if (took > m.rtt) m.rtt = took;
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  window.__benchMonitors = m;
};

/** How much of an answer of `total` characters the last assistant message shows as finished. */
const SHOWN = (total) => {
  const bubbles = document.querySelectorAll('[data-testid="assistant-message"]');
  const last = bubbles[bubbles.length - 1];
  if (!last) return 0;
  const cut = last.querySelector('[data-testid="message-cut"]');
  if (cut) return Number(cut.getAttribute('data-full-length'));
  const text = last.querySelector('[data-testid="message-text"]');
  return text ? text.textContent.length : 0;
};

/** Sends a chat message as the input's Ctrl+Enter does; resolves with the page's timings. */
function streamIntoChat(driver, total) {
  return driver.executeAsyncScript(
    (startMonitors, shown, total, done) => {
      new Function(`(${startMonitors})()`)();
      const shownLength = new Function('total', `return (${shown})(total)`);
      const list = document.querySelector('[data-testid="message-list"]');
      const before = document.querySelectorAll('[data-testid="assistant-message"]').length;
      const t0 = performance.now();
      let first = NaN;
      const observer = new MutationObserver(() => {
        if (Number.isNaN(first) && document.querySelectorAll('[data-testid="assistant-message"]').length > before && shownLength(total) > 0) first = performance.now();
      });
      observer.observe(list, { subtree: true, childList: true, characterData: true });
      const poll = () => {
        const ready = !document.querySelector('[aria-label="streaming"]');
        if (ready && shownLength(total) >= total) {
          const end = performance.now();
          observer.disconnect();
          const m = window.__benchMonitors;
          m.stop = true;
          // One more frame, so a stall at the very end is counted too.
          requestAnimationFrame(() => done({ first: first - t0, end: end - t0, frameGap: m.frameGap, rtt: m.rtt }));
          return;
        }
        setTimeout(poll, 5);
      };
      const field = document.querySelector('textarea[aria-label="Chat input"]');
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
      set.call(field, 'write it all');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      setTimeout(() => {
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true }));
        poll();
      }, 50);
    },
    START_MONITORS.toString(),
    SHOWN.toString(),
    total,
  );
}

/** The same answer read through the page's Anthropic adapter with nothing done with it. */
function streamAlone(driver) {
  return driver.executeAsyncScript((startMonitors, done) => {
    new Function(`(${startMonitors})()`)();
    const adapter = window.__velmarAutomation.providers.get('anthropic');
    (async () => {
      const t0 = performance.now();
      let first = NaN;
      let n = 0;
      for await (const e of adapter.stream({ model: 'claude-3-5-haiku-20241022', maxTokens: 64, messages: [{ id: 'b', role: 'user', content: 'bench' }] })) {
        if (e.kind === 'text') {
          if (Number.isNaN(first)) first = performance.now();
          n += e.text.length;
        }
        if (e.kind === 'error') throw new Error(e.error);
      }
      const end = performance.now();
      const m = window.__benchMonitors;
      m.stop = true;
      return { first: first - t0, end: end - t0, chars: n, frameGap: m.frameGap, rtt: m.rtt };
    })().then(done, (e) => done({ error: String(e) }));
  }, START_MONITORS.toString());
}

/** Points the page's Anthropic adapter at the fake; again before every stream, since the page's start-up re-applies keys from the settings. */
function pointAt(driver, fake) {
  return driver.executeScript(
    (key, url) => {
      const a = window.__velmarAutomation.providers.get('anthropic');
      a.setApiKey(key);
      a.setBaseURL(url);
    },
    KEY,
    fake.anthropicBaseURL,
  );
}

async function start(binary, fake) {
  const driver = await launch({ binary });
  // The adapter alone is not capped: it is the measure, however long it takes.
  await longScripts(driver, 40 * 60 * 1000);
  await waitFor(driver, () => document.querySelector('[data-testid="chat-panel"]') !== null);
  await driver.executeScript(
    (key, url) => {
      const a = window.__velmarAutomation.providers.get('anthropic');
      a.setApiKey(key);
      a.setBaseURL(url);
      [...document.querySelectorAll('[aria-label="Chat provider"] button')].find((b) => b.textContent === 'Claude').click();
    },
    KEY,
    fake.anthropicBaseURL,
  );
  // The page's start-up work (restores, the first-open scan) settles, and a short answer through
  // both paths loads the vendor library, before anything is timed.
  await pause(3000);
  for (const path of ['alone', 'chat']) {
    fake.script('anthropic', anthropic.text('warm up'));
    await pointAt(driver, fake);
    if (path === 'alone') await streamAlone(driver);
    else await streamIntoChat(driver, 'warm up'.length);
  }
  return driver;
}

/** Runs `body` with a cap: a frozen page never answers, so past it the window is given up. */
async function capped(body) {
  let timer;
  try {
    return await Promise.race([body(), new Promise((resolve) => (timer = setTimeout(() => resolve({ capped: true }), CAP_S * 1000)))]);
  } finally {
    clearTimeout(timer);
  }
}

/** Quits; a window whose page is still frozen may never answer, and is then ended by its id. */
async function quitWithin(driver, binary) {
  if (!driver) return;
  const pid = appProcess(binary);
  let timer;
  const gone = await Promise.race([quit(driver).then(() => true), new Promise((r) => (timer = setTimeout(() => r(false), 30000)))]);
  clearTimeout(timer);
  if (!gone && pid) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
}

const secs = (v) => (Number.isFinite(v) ? (v >= 10000 ? `${(v / 1000).toFixed(1)} s` : ms(v)) : 'n/a');

test('large answers and a 60 MB conversation in the real window', { timeout: 4 * 60 * 60 * 1000 }, async () => {
  const fake = await startFakeProvider();
  const rows = [['build', 'case', 'first byte', 'first → last on screen', 'adapter alone (first → last)', 'ratio', 'longest frame gap', 'longest host call', 'adapter alone: frame gap / host call', 'goal']];
  const home = process.env.HOME;
  try {
    for (const [i, binary] of APPS.entries()) {
      const build = APPS.length > 1 ? `${i + 1}:${path.basename(path.dirname(binary)) || binary}` : 'this';
      let driver = null;
      const fresh = async () => {
        await quitWithin(driver, binary);
        driver = await start(binary, fake);
      };
      for (const name of CASES.filter((c) => !c.startsWith('open-') && !c.startsWith('save-'))) {
        const size = name.startsWith('10m') ? 10 * MB : MB;
        const text = name.endsWith('line') ? oneLine(size) : prose(size);
        const reply = () => anthropic.stream({ blocks: [{ type: 'text', text, pieces: pieces(text) }] });
        await fresh();
        fake.reset();
        fake.script('anthropic', reply());
        await pointAt(driver, fake);
        const alone = await streamAlone(driver);
        if (alone.error || alone.chars !== text.length) throw new Error(`adapter alone: ${alone.error ?? `${alone.chars} of ${text.length}`}`);
        fake.reset();
        fake.script('anthropic', reply());
        await pointAt(driver, fake);
        const chat = await capped(() => streamIntoChat(driver, text.length));
        const span = chat.end - chat.first;
        const aloneSpan = alone.end - alone.first;
        rows.push([
          build,
          `${name} (${(size / MB).toFixed(0)} MB, ${pieces(text).length} pieces)`,
          chat.capped ? 'n/a' : secs(chat.first),
          chat.capped ? `> ${CAP_S} s (gave up)` : secs(span),
          secs(aloneSpan),
          chat.capped ? `> ${(CAP_S * 1000 / aloneSpan).toFixed(0)}` : (span / aloneSpan).toFixed(2),
          chat.capped ? `> ${CAP_S} s` : secs(chat.frameGap),
          chat.capped ? 'n/a' : secs(chat.rtt),
          `${secs(alone.frameGap)} / ${secs(alone.rtt)}`,
          'ratio ≤ 1.5, stall ≤ 100 ms',
        ]);
        console.log(rows.at(-1).join(' | '));
        if (chat.capped) driver = (await quitWithin(driver, binary), null);
      }
      if (CASES.includes('open-60m')) {
        const open = await openBig(binary, fresh, () => driver);
        if (loadRow) rows.push([build, ...loadRow]);
        rows.push([build, ...open]);
        console.log(rows.slice(-2).map((r) => r.join(' | ')).join('\n'));
      }
      for (const name of CASES.filter((c) => c.startsWith('save-'))) {
        for (const row of await saveBig(Number.parseInt(name.slice(5), 10) * MB, fresh, () => driver, fake)) rows.push([build, ...row]);
        console.log(rows.slice(-3).map((r) => r.join(' | ')).join('\n'));
      }
      await quitWithin(driver, binary);
    }
  } finally {
    await fake.close();
    process.env.HOME = home;
  }
  console.log(machineLine());
  console.log(`answers in pieces of ${PIECE} characters (${PIECE * 10} from 10 MB on); a row gives up after ${CAP_S} s`);
  console.log(table(rows));
  console.log('goal: first → last within 1.5x the adapter alone; no stall over 100 ms');
});

let loadRow = null;

/** Opens a workspace whose conversation file holds one 60 MB message, from another workspace. */
async function openBig(binary, fresh, current) {
  const a = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-bench-chat-a-')));
  const b = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-bench-chat-b-')));
  const size = 60 * MB;
  try {
    await fresh();
    const driver = current();
    const folder = path.join(configDir(), 'conversations');
    const had = new Set(existsSync(folder) ? readdirSync(folder).map(String) : []);
    await driver.executeAsyncScript((root, done) => window.__VELMAR__.invoke('conversation_save', { workspaceRoot: root, messages: [] }).then(done, done), b);
    const file = readdirSync(folder).map(String).find((f) => !had.has(f));
    if (!file) throw new Error('no conversation file appeared');
    const text = prose(size);
    const list = [
      { content: 'show me everything', id: 'u'.repeat(21), role: 'user' },
      { content: text, id: 'a'.repeat(21), model: 'claude-3-5-haiku-20241022', provider: 'anthropic', role: 'assistant' },
    ];
    writeFileSync(path.join(folder, file), JSON.stringify(list, null, 2));
    await openFolder(driver, a);
    // The read alone: the host's read and parse, the answer's way into the page and its parse
    // there; in pieces where the build reads conversations so, else in one answer.
    const load = await capped(() =>
      driver.executeAsyncScript(
        (startMonitors, root, done) => {
          new Function(`(${startMonitors})()`)();
          const invoke = window.__VELMAR__.invoke;
          const t0 = performance.now();
          const finish = (how, n) => {
            const end = performance.now();
            const m = window.__benchMonitors;
            m.stop = true;
            requestAnimationFrame(() => done({ how, end: end - t0, frameGap: m.frameGap, rtt: m.rtt, n }));
          };
          (async () => {
            let read;
            try {
              read = await invoke('conversation_read', { workspaceRoot: root });
            } catch (e) {
              if (!String(e).includes('not found')) throw e;
              const list = await invoke('conversation_load', { workspaceRoot: root });
              return finish('conversation_load, one answer', list.length);
            }
            let steps = 0;
            for (let piece = 0; piece < read.pieces; piece++) steps += (await invoke('conversation_read_piece', { read: read.read, piece })).length;
            finish(`conversation_read, ${read.pieces} pieces`, steps);
          })().catch((e) => done({ error: String(e) }));
        },
        START_MONITORS.toString(),
        b,
      ),
    );
    if (load.error) throw new Error(`conversation read: ${load.error}`);
    loadRow = load.capped
      ? ['read the 60 MB conversation alone', 'n/a', `> ${CAP_S} s`, '', '', '', '', '', '']
      : [`read the 60 MB conversation alone (${load.how})`, '', secs(load.end), '', '', secs(load.frameGap), secs(load.rtt), '', 'stall ≤ 100 ms'];
    const result = await capped(() =>
      driver.executeAsyncScript(
        (startMonitors, shown, root, total, done) => {
          new Function(`(${startMonitors})()`)();
          const shownLength = new Function('total', `return (${shown})(total)`);
          const t0 = performance.now();
          window.__velmarAutomation.workspace.getState().openFolder(root);
          const poll = () => {
            if (shownLength(total) >= total) {
              const end = performance.now();
              const m = window.__benchMonitors;
              m.stop = true;
              requestAnimationFrame(() => done({ end: end - t0, frameGap: m.frameGap, rtt: m.rtt }));
              return;
            }
            setTimeout(poll, 5);
          };
          poll();
        },
        START_MONITORS.toString(),
        SHOWN.toString(),
        b,
        text.length,
      ),
    );
    if (result.capped) return ['open 60 MB conversation', 'n/a', `> ${CAP_S} s (gave up)`, '', '', `> ${CAP_S} s`, 'n/a', '', 'stall ≤ 100 ms'];
    return ['open 60 MB conversation', '', secs(result.end), '', '', secs(result.frameGap), secs(result.rtt), '', 'stall ≤ 100 ms'];
  } finally {
    rmSync(a, { recursive: true, force: true });
    rmSync(b, { recursive: true, force: true });
  }
}

/** Saves a conversation holding one message of `size`: once in one call, once as the page does after an exchange. */
async function saveBig(size, fresh, current, fake) {
  const root = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-bench-save-')));
  const label = `${(size / MB).toFixed(0)} MB`;
  try {
    await fresh();
    const driver = current();
    const folder = path.join(configDir(), 'conversations');
    const had = new Set(existsSync(folder) ? readdirSync(folder).map(String) : []);
    await driver.executeAsyncScript((r, done) => window.__VELMAR__.invoke('conversation_save', { workspaceRoot: r, messages: [] }).then(done, done), root);
    const file = path.join(folder, readdirSync(folder).map(String).find((f) => !had.has(f)));
    const list = [
      { content: 'show me everything', id: 'u'.repeat(21), role: 'user' },
      { content: prose(size), id: 'a'.repeat(21), model: 'claude-3-5-haiku-20241022', provider: 'anthropic', role: 'assistant' },
    ];
    writeFileSync(file, JSON.stringify(list));
    await openFolder(driver, root);
    await waitFor(driver, () => document.querySelector('[data-testid="message-cut"]') !== null, 120000);
    await pause(2000);
    const one = await capped(() =>
      driver.executeAsyncScript(
        (startMonitors, r, done) => {
          (async () => {
            const messages = await window.__VELMAR__.invoke('conversation_load', { workspaceRoot: r });
            new Function(`(${startMonitors})()`)();
            const t0 = performance.now();
            await window.__VELMAR__.invoke('conversation_save', { workspaceRoot: r, messages });
            const end = performance.now();
            const m = window.__benchMonitors;
            m.stop = true;
            requestAnimationFrame(() => done({ end: end - t0, frameGap: m.frameGap, rtt: m.rtt }));
          })().catch((e) => done({ error: String(e) }));
        },
        START_MONITORS.toString(),
        root,
      ),
    );
    if (one.error) throw new Error(`conversation_save: ${one.error}`);
    const input = await driver.findElement({ css: 'textarea[aria-label="Chat input"]' });
    // Sends `text` from the chat input and waits until the file holds `count` entries, the last `last`.
    const savedByPage = async (text, count, last) => {
      await driver.executeScript((startMonitors) => {
        new Function(`(${startMonitors})()`)();
        window.__benchT0 = performance.now();
      }, START_MONITORS.toString());
      // Control held for Enter, then released (the null key).
      await input.sendKeys(text, `${Keys.CONTROL}${Keys.ENTER}\uE000`);
      // Read again only once the file was replaced: parsing 60 MB every 20 ms took a core from
      // the window being measured. A row given up on stops its polling too.
      let given = false;
      const saved = await capped(async () => {
        let seen = '';
        while (!given) {
          try {
            const { ino, mtimeMs, size } = statSync(file);
            const now = `${ino} ${mtimeMs} ${size}`;
            if (now !== seen) {
              seen = now;
              const stored = JSON.parse(readFileSync(file, 'utf8'));
              if (stored.length === count && stored[count - 1].content === last) return {};
            }
          } catch {
            // Between writes, or not yet there.
            seen = '';
          }
          await pause(20);
        }
        return {};
      });
      given = true;
      const page = await driver.executeScript(() => {
        const m = window.__benchMonitors;
        m.stop = true;
        return { end: performance.now() - window.__benchT0, frameGap: m.frameGap, rtt: m.rtt };
      });
      return [saved.capped ? `> ${CAP_S} s` : secs(page.end), '', '', secs(page.frameGap), secs(page.rtt), '', 'stall ≤ 100 ms'];
    };
    // First a message that no model answers ("/remember" alone shows its usage, which is not
    // saved): the save alone, with the large message made storable for the first time.
    const alone = await savedByPage('/remember', 3, '/remember');
    fake.reset();
    fake.script('anthropic', anthropic.text('noted'));
    await pointAt(driver, fake);
    const exchange = await savedByPage('one more', 5, 'noted');
    return [
      [`save ${label}: one conversation_save call`, '', one.capped ? `> ${CAP_S} s` : secs(one.end), '', '', one.capped ? 'n/a' : secs(one.frameGap), one.capped ? 'n/a' : secs(one.rtt), '', 'stall ≤ 100 ms'],
      [`save ${label}: one more message, no answer, saved by the page`, '', ...alone],
      [`save ${label}: one more exchange (the request carries the message), saved by the page`, '', ...exchange],
    ];
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}
