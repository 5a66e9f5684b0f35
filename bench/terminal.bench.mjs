// A 100 MB flood through the real window's terminal panel: throughput until the shell's end marker
// arrives, is parsed by the terminal and is on screen, against a raw pty read of the same command;
// keystroke echo latency while the flood runs; memory of the host and the web process; and the
// same stream through a bare WebKitGTK window with the same hops (bench/webkit_term_floor.c).
// Run: bench/run.sh terminal
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, realpathSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { exposeTerminal, launch, quit, waitFor } from '../e2e/lib/app.mjs';
import { Keys, appProcess, builtFloor, cpuTime, epochNow, longScripts, machineLine, median, memory, memorySampler, mib, ms, openFolder, pause, percentile, table } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FLOOD_BYTES = 100_000_000;
// 99 characters and a line feed per line. base64 never prints KEY, nor does the shell's prompt,
// so each KEY in the output is the echo of one typed.
const FLOOD = `base64 -w 99 /dev/urandom | head -c ${FLOOD_BYTES}; echo FLOOD_DONE_$((6*7))`;
const END_MARKER = 'FLOOD_DONE_42';
const KEY = '^';
const KEY_SAMPLES = 8;
const KEY_EVERY_MS = 2000;
const PAGE_KEY_EVERY_MS = 500;
const FLOOD_LIMIT_MS = 12 * 60 * 1000;
const STAGE_LIMIT_MS = 60 * 1000;

const ALONE_BYTES = 20_000_000;

/**
 * The ceiling any terminal built on xterm.js has on this machine: an emulator of the panel's own
 * class and size, never opened (so nothing is painted), parses lines like the flood's that the
 * page already holds, through its own write queue. Measured after the flood, in the same page.
 */
function xtermAlone(driver, bytes) {
  return driver.executeAsyncScript((bytes, done) => {
    const term = window.__e2eTerminal?.();
    if (!term) return done(null);
    const Terminal = term.constructor;
    const ref = new Terminal({ cols: term.cols, rows: term.rows, scrollback: term.options.scrollback });
    const digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    // A few distinct 64 KB chunks of 99-character lines, as `base64 -w 99` prints them.
    const chunks = [];
    for (let c = 0; c < 8; c++) {
      let text = '';
      while (text.length < 65536 - 101) {
        let line = '';
        for (let i = 0; i < 99; i++) line += digits[(Math.random() * 64) | 0];
        text += `${line}\r\n`;
      }
      chunks.push(text);
    }
    let sent = 0;
    const started = performance.now();
    // Fed as the panel is fed: a chunk at a time, the next once the last is parsed.
    const next = () => {
      if (sent >= bytes) {
        const took = performance.now() - started;
        ref.dispose();
        return done({ bytes: sent, ms: took });
      }
      const chunk = chunks[(sent / 65536) & 7];
      sent += chunk.length;
      ref.write(chunk, next);
    };
    next();
  }, bytes);
}

// The host's read batch (`kPtyOutputBatch`): the pty floor reads the command as the host does.
const HOST_READ_BATCH = 128 * 1024;

/**
 * The platform's floor for the same stream through a bare WebKitGTK window: its xterm.js of the
 * panel's size and options on screen (`box` the terminal element's CSS pixels), parsing only, and
 * the channel alone. `source` is either lines made in memory (`bytes` in events of `eventBytes`)
 * or `command`, read from a pty in the host's batches, so that the producer's cost is there too.
 * Null for a mode that failed, with the reason on stderr.
 */
function terminalFloor(source, { cols, rows, box }) {
  const bin = builtFloor('webkit_term_floor.c');
  const xtermDir = realpathSync(path.join(here, '..', 'node_modules', '@xterm'));
  const stream = source.command ? [0, HOST_READ_BATCH] : [source.bytes, source.eventBytes];
  const run = (mode) => {
    const args = [mode, ...[...stream, cols, rows, box.width, box.height].map(String), xtermDir];
    if (source.command) args.push(source.command);
    try {
      const out = execFileSync(bin, args, { timeout: 2 * 60_000, env: process.env, stdio: ['ignore', 'pipe', 'ignore'] });
      return JSON.parse(out.toString().trim().split('\n').pop());
    } catch (e) {
      process.stderr.write(`terminal bench: the floor's ${mode} run failed: ${e.message}\n`);
      return null;
    }
  };
  return { channel: run('channel'), parse: run('parse'), screen: run('screen') };
}

/**
 * Installs the page-side probes. The panel keeps its xterm instance to itself; the benchmark finds
 * it through React's fiber of the panel element, only to ask the terminal when it has parsed a chunk.
 */
async function installProbes(driver, marker) {
  await exposeTerminal(driver);
  return driver.executeScript((marker, typingEvery, key) => {
    const epoch = () => performance.timeOrigin + performance.now();
    const term = window.__e2eTerminal();
    const S = (window.__benchTerm = {
      armed: false, start: NaN, bytes: 0, events: 0, ids: [], keys: [], streamEnd: NaN, parsedEnd: NaN, drainedAt: NaN,
      renderEnd: NaN, listenerErrors: 0, discarded: 0, discardedBytes: 0, maxPending: NaN, found: !!term, cols: term?.cols ?? NaN, rows: term?.rows ?? NaN,
    });
    const box = term?.element?.parentElement?.getBoundingClientRect();
    const origError = console.error;
    console.error = function (...args) {
      S.listenerErrors++;
      if (args.some((a) => /discarded/.test(String(a?.message ?? a)))) S.discarded++;
      return origError.apply(this, args);
    };
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && S.armed && Number.isNaN(S.start)) S.start = epoch();
      if (e.key === key) S.keys.push({ kind: 'webdriver', down: epoch(), arrived: NaN, parsed: NaN });
    }, true);
    // Keystrokes from inside the page as well: WebDriver's own keys queue behind the flood for
    // seconds, so few of them fit in it. A timer's lateness stands for the input's wait.
    S.startTyping = () => {
      if (!term || S.typing) return;
      S.typing = true;
      const next = (planned) => {
        if (Number.isFinite(S.streamEnd)) return;
        const fired = epoch();
        S.keys.push({ kind: 'page', planned, down: fired, arrived: NaN, parsed: NaN });
        term.input(key, true);
        const at = planned + typingEvery;
        setTimeout(() => next(at), Math.max(0, at - epoch()));
      };
      const first = epoch() + typingEvery;
      setTimeout(() => next(first), typingEvery);
    };
    // The terminal's write queue, read from its internals to see how far parsing falls behind.
    if (term) {
      setInterval(() => {
        const p = term._core?._writeBuffer?._pendingData;
        if (typeof p !== 'number') return;
        if (!(p <= S.maxPending)) S.maxPending = p;
        if (p === 0 && Number.isFinite(S.streamEnd) && Number.isNaN(S.drainedAt)) S.drainedAt = epoch();
      }, 100);
    }
    const whenParsed = (set) => {
      if (!term) return false;
      try {
        term.write('', () => set(epoch()));
        return true;
      } catch {
        // The queue is over its limit: nothing further is accepted, this probe included.
        return false;
      }
    };
    // Rows painted as page text (older builds) are read from the page; rows painted on a canvas
    // are the emulator's visible lines once it has rendered after taking the marker in.
    const visibleLines = () => {
      const b = term.buffer.active;
      const rows = [];
      for (let i = 0; i < term.rows; i++) rows.push(b.getLine(b.viewportY + i)?.translateToString(true) ?? '');
      return rows.join('\n');
    };
    let markerRendered = false;
    term?.onRender(() => {
      if (Number.isFinite(S.streamEnd) && !markerRendered) markerRendered = visibleLines().includes(marker);
    });
    const shown = () => {
      const domRows = document.querySelectorAll('[data-testid="terminal-panel"] .xterm-rows > div');
      if (domRows.length) return [...domRows].some((r) => r.textContent.includes(marker));
      return markerRendered;
    };
    let seenDiscarded = 0;
    let tail = '';
    window.__VELMAR__.subscribe((name, p) => {
      if (name !== 'pty:data' || Number.isNaN(S.start)) return;
      S.events++;
      if (S.events === 1) S.startTyping();
      if (!S.ids.includes(p.id)) S.ids.push(p.id);
      // Text where the host sends text, Base64 where it sends bytes (both forms, so that older
      // builds can be measured side by side).
      let text;
      let n;
      if (typeof p.data === 'string') {
        text = p.data;
        n = /^[\x00-\x7f]*$/.test(text) ? text.length : new TextEncoder().encode(text).length;
      } else {
        const b64 = p.data_b64;
        n = (b64.length / 4) * 3 - (b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0);
        text = atob(b64);
      }
      S.bytes += n;
      // The panel's listener runs first: an error it logged for this event means the chunk was dropped.
      if (S.discarded > seenDiscarded) {
        seenDiscarded = S.discarded;
        S.discardedBytes += n;
      }
      const now = epoch();
      for (let at = text.indexOf(key); at !== -1; at = text.indexOf(key, at + 1)) {
        const k = S.keys.find((x) => Number.isNaN(x.arrived));
        if (!k) break;
        k.arrived = now;
        k.dropped = !whenParsed((t) => (k.parsed = t));
      }
      // Joining the whole chunk to the tail would copy every byte once more, garbage that the
      // application itself does not make.
      if (Number.isNaN(S.streamEnd) && ((tail + text.slice(0, marker.length)).includes(marker) || text.includes(marker))) {
        S.streamEnd = now;
        S.endDropped = !whenParsed((t) => (S.parsedEnd = t));
        const poll = () => (shown() ? (S.renderEnd = epoch()) : setTimeout(poll, 4));
        poll();
      }
      tail = text.slice(-marker.length);
    });
    return { found: S.found, cols: S.cols, rows: S.rows, width: Math.round(box?.width ?? 0), height: Math.round(box?.height ?? 0) };
  }, marker, PAGE_KEY_EVERY_MS, KEY);
}

const fixed = (v, d) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

// WebDriver hands NaN back as null; the arithmetic below wants NaN.
const num = (v) => (typeof v === 'number' ? v : NaN);

async function snapshot(driver) {
  const S = await driver.executeScript(() => {
    const S = window.__benchTerm;
    return { ...S, keys: S.keys.map((k) => ({ ...k })) };
  });
  for (const k of ['start', 'streamEnd', 'parsedEnd', 'drainedAt', 'renderEnd', 'maxPending', 'cols', 'rows']) S[k] = num(S[k]);
  S.keys = S.keys.map((k) => ({ ...k, planned: num(k.planned), down: num(k.down), arrived: num(k.arrived), parsed: num(k.parsed) }));
  return S;
}

test('terminal flood: page vs raw pty', async () => {
  console.log(machineLine());
  const dir = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-term-bench-')));
  let driver;
  try {
    driver = await launch();
    await longScripts(driver);
    await openFolder(driver, dir);
    await waitFor(driver, () => document.querySelector('[data-testid="terminal-panel"] .xterm') !== null, 15000);
    await waitFor(
      driver,
      () => ![...document.querySelectorAll('.xterm-rows > div')].some((r) => r.textContent.includes('starting shell')),
      15000,
    );
    await pause(1000);
    const host = appProcess();
    const probes = await installProbes(driver, END_MARKER);
    await driver.findElement({ css: '[data-testid="terminal-panel"] .xterm-screen' }).click();
    const before = memory(host);
    const sampler = memorySampler(host);
    const cpuBefore = cpuTime(host);

    await driver.executeScript(() => (window.__benchTerm.armed = true));
    await driver.actions({ async: true }).sendKeys(FLOOD, Keys.ENTER).perform();

    const sends = [];
    const polls = [];
    let s;
    let nextKey = 0;
    const started = Date.now();
    let lastProgress = started;
    for (;;) {
      const p0 = performance.now();
      s = await snapshot(driver);
      polls.push(performance.now() - p0);
      if (Number.isFinite(s.renderEnd) || Date.now() - started > FLOOD_LIMIT_MS) break;
      // The marker arrived but the terminal never parsed or showed it: stop waiting, report what is known.
      if (Number.isFinite(s.streamEnd) && epochNow() - s.streamEnd > STAGE_LIMIT_MS) break;
      if (Number.isNaN(s.start) && Date.now() - started > STAGE_LIMIT_MS) throw new Error('the page never saw the Enter that starts the flood');
      if (Date.now() - lastProgress > 15000) {
        lastProgress = Date.now();
        process.stderr.write(`terminal bench: ${(s.bytes / 1048576).toFixed(1)} MiB arrived after ${((Date.now() - started) / 1000).toFixed(0)} s\n`);
      }
      const since = Number.isFinite(s.start) ? epochNow() - s.start : 0;
      if (s.bytes > 0 && Number.isNaN(s.streamEnd) && sends.length < KEY_SAMPLES && since > 1000 + nextKey) {
        const sent = epochNow();
        await driver.actions({ async: true }).sendKeys(KEY).perform();
        sends.push({ sent, performed: epochNow() });
        nextKey += KEY_EVERY_MS;
      }
      await pause(250);
    }
    const cpuAfter = cpuTime(host);
    const timedOut = Number.isNaN(s.streamEnd);
    await pause(10000);
    const after = memory(host);
    const peak = sampler.stop();
    s = await snapshot(driver);
    const alone = await xtermAlone(driver, ALONE_BYTES);
    // The typed characters wait in the shell's line; clear it.
    await driver.actions({ async: true }).keyDown(Keys.CONTROL).sendKeys('u').keyUp(Keys.CONTROL).perform();

    const cols = num(probes.cols) || 80;
    const rows = num(probes.rows) || 24;
    const raw = JSON.parse(execFileSync('python3', [path.join(here, 'pty_flood.py'), String(cols), String(rows), FLOOD]).toString());
    // The app quit first, so the floor has the machine the app had.
    await quit(driver);
    driver = null;
    const eventBytes = s.events > 0 ? Math.round(s.bytes / s.events) : HOST_READ_BATCH;
    const size = { cols, rows, box: { width: num(probes.width) || 800, height: num(probes.height) || 200 } };
    const floors = [
      { name: `lines made in memory, ${eventBytes}-byte events (the app's mean)`, ...terminalFloor({ bytes: s.bytes || FLOOD_BYTES, eventBytes }, size) },
      { name: 'the command through a pty, read as the host reads it', ...terminalFloor({ command: FLOOD }, size) },
    ];

    const rate = (bytes, msec) => (Number.isFinite(msec) && msec > 0 ? `${(bytes / 1048576 / (msec / 1000)).toFixed(1)} MiB/s` : 'n/a');
    const tStream = s.streamEnd - s.start;
    // The probe write behind the marker is refused when the queue is over its limit; the queue
    // running empty afterwards tells the same thing.
    const tParsed = (Number.isFinite(s.parsedEnd) ? s.parsedEnd : s.drainedAt) - s.start;
    const tShown = s.renderEnd - s.start;
    const rawMs = raw.seconds * 1000;
    console.log(`command: ${FLOOD}`);
    console.log(`terminal ${cols}x${rows}${probes.found ? '' : ' (xterm instance not found: parse times are not measured)'}; ${s.events} pty:data events, ${s.ids.length} session id(s)`);
    console.log(
      table([
        ['path', 'bytes', 'time', 'throughput', 'vs raw'],
        ['raw pty read (python, 4096-byte reads)', raw.bytes, ms(rawMs), rate(raw.bytes, rawMs), '1.0'],
        ['page: end marker arrived (pty:data)', s.bytes, ms(tStream), rate(s.bytes, tStream), (tStream / rawMs).toFixed(1)],
        ['page: parsed by the terminal (write queue empty)', s.bytes, ms(tParsed), rate(s.bytes, tParsed), (tParsed / rawMs).toFixed(1)],
        ['page: end marker on screen', s.bytes, ms(tShown), rate(s.bytes, tShown), (tShown / rawMs).toFixed(1)],
        ['xterm alone in this page (parse only: no channel, no painting)', alone?.bytes ?? 'n/a', ms(alone?.ms), rate(alone?.bytes ?? 0, alone?.ms), 'n/a'],
      ]),
    );
    // Each stage's time per MB over the one before it: what the channel, the parsing and the
    // painting each add.
    const perMbMs = (r) => (r && Number.isFinite(r.ms) && r.bytes > 0 ? r.ms / (r.bytes / 1e6) : NaN);
    const app = { parse: perMbMs({ bytes: s.bytes, ms: tParsed }), screen: perMbMs({ bytes: s.bytes, ms: tShown }) };
    const over = (a, b) => (Number.isFinite(a) && Number.isFinite(b) ? (a / b).toFixed(2) : 'n/a');
    const add = (a, b) => (Number.isFinite(a) && Number.isFinite(b) ? `+${(a - b).toFixed(1)}` : 'n/a');
    console.log(
      `floor: the flood through a bare WebKitGTK window by the same hops and credit window, into xterm.js ${cols}x${rows} ` +
        `with the panel's options (bench/webkit_term_floor.c), each run after the app quit:`,
    );
    const floorRows = [['path', 'bytes', 'time', 'throughput', 'ms per MB', 'its stage adds', 'app ms per MB', 'app / floor']];
    for (const f of floors) {
      const per = { channel: perMbMs(f.channel), parse: perMbMs(f.parse), screen: perMbMs(f.screen) };
      const row = (label, r, t, before, appMs) => [`${label}`, r?.bytes ?? 'n/a', ms(r?.ms), rate(r?.bytes ?? 0, r?.ms), fixed(t, 1), before, fixed(appMs, 1), over(appMs, t)];
      floorRows.push(
        [`floor, ${f.name}:`, '', '', '', '', '', '', ''],
        row('  channel alone (events taken apart and acknowledged)', f.channel, per.channel, fixed(per.channel, 1), NaN),
        row('  parsed by xterm (never opened)', f.parse, per.parse, add(per.parse, per.channel), app.parse),
        row('  end marker on screen (canvas renderer)', f.screen, per.screen, add(per.screen, per.parse), app.screen),
      );
    }
    console.log(table(floorRows));
    if (timedOut) console.log(`THE FLOOD DID NOT FINISH within ${FLOOD_LIMIT_MS / 60000} min: ${s.bytes} bytes had arrived`);
    else if (!Number.isFinite(s.renderEnd)) console.log(`THE END MARKER ARRIVED BUT NEVER SHOWED on screen (${STAGE_LIMIT_MS / 1000} s later)${s.endDropped ? ': the terminal had refused its chunk' : ''}`);
    if (s.discarded > 0) {
      console.log(
        `DATA LOST: the terminal refused ${s.discarded} of ${s.events} chunks (${s.discardedBytes} bytes, ${((100 * s.discardedBytes) / s.bytes).toFixed(1)}%)` +
          ` with "write data discarded": its write queue went over its limit, with no flow control in front of it`,
      );
    }
    if (s.bytes < FLOOD_BYTES) console.log(`SHORT: the page received ${s.bytes} bytes, fewer than the ${FLOOD_BYTES} the command printed`);
    console.log('times from the Enter keydown in the page; the raw read times the same command from its start to the end of its output.');

    const wd = s.keys.filter((k) => k.kind === 'webdriver');
    const pg = s.keys.filter((k) => k.kind === 'page');
    const parsedMs = (k, from) => (k.dropped ? 'dropped' : ms(k.parsed - from));
    const keyRows = [['key', 'kind', 'wait before input', 'input -> echo arrived', 'input -> in buffer', 'wait + in buffer']];
    wd.forEach((k, i) => {
      const sent = sends[i]?.sent ?? NaN;
      keyRows.push([i + 1, 'webdriver', ms(k.down - sent), ms(k.arrived - k.down), parsedMs(k, k.down), parsedMs(k, sent)]);
    });
    pg.forEach((k, i) => {
      keyRows.push([wd.length + i + 1, 'page', ms(k.down - k.planned), ms(k.arrived - k.down), parsedMs(k, k.down), parsedMs(k, k.planned)]);
    });
    console.log(
      `keystroke echo during the flood: '${KEY}' typed through WebDriver every ${KEY_EVERY_MS / 1000} s (${sends.length} sent; wait = send to keydown)` +
        ` and from a page timer every ${PAGE_KEY_EVERY_MS} ms through the terminal's input (wait = the timer's lateness):`,
    );
    console.log(table(keyRows));
    const summary = (keys, from) => {
      const arrived = keys.map((k) => k.arrived - from(k)).filter(Number.isFinite);
      const inBuffer = keys.filter((k) => !k.dropped).map((k) => k.parsed - from(k)).filter(Number.isFinite);
      return `echo arrived median ${ms(median(arrived))} max ${ms(Math.max(...arrived))}; in the terminal buffer median ${ms(median(inBuffer))}` +
        ` max ${ms(Math.max(...inBuffer))} (${inBuffer.length} of ${keys.length}; ${keys.filter((k) => k.dropped).length} echoes were in chunks the terminal dropped)`;
    };
    if (wd.length) console.log(`webdriver keys, from the send: ${summary(wd, (k) => sends[wd.indexOf(k)]?.sent ?? NaN)}`);
    if (pg.length) console.log(`page keys, from the planned time: ${summary(pg, (k) => k.planned)}`);
    console.log(`WebDriver script round trip while flooding (page responsiveness): median ${ms(median(polls))}, max ${ms(Math.max(...polls))}`);
    console.log(
      `terminal write queue: largest backlog ${Number.isFinite(s.maxPending) ? `${(s.maxPending / 1048576).toFixed(1)} MiB` : 'n/a'}; ` +
        `console errors ${s.listenerErrors}, of them chunks the terminal discarded ${s.discarded}`,
    );
    const cpu = { host: cpuAfter.host - cpuBefore.host, web: cpuAfter.web - cpuBefore.web };
    const perMb = (sec) => (Number.isFinite(sec) ? `${((1000 * sec) / (s.bytes / 1e6)).toFixed(1)} ms/MB` : 'n/a');
    console.log(
      table([
        ['CPU time from the flood typed to its end on screen', 'seconds', 'per MB of output'],
        ['host process', fixed(cpu.host, 2), perMb(cpu.host)],
        ['web process', fixed(cpu.web, 2), perMb(cpu.web)],
      ]),
    );
    console.log(
      table([
        ['memory (RSS)', 'before', 'peak', '10 s after'],
        ['host process', mib(before.host), mib(peak.host), mib(after.host)],
        ['web process', mib(before.web), mib(peak.web), mib(after.web)],
      ]),
    );
    // The figures the issue asks for, each with its goal.
    const echoes = pg.filter((k) => !k.dropped).map((k) => k.parsed - k.planned).filter(Number.isFinite);
    const mb = (b, msec) => (Number.isFinite(msec) && msec > 0 ? b / 1e6 / (msec / 1000) : NaN);
    const fix = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');
    console.log(
      table([
        ['row', 'figure', 'goal'],
        ['keystroke echo during the flood, p95 (page keys, planned time to in the buffer)', `${fix(percentile(echoes, 95))} ms`, '<= 100 ms'],
        ['page responsiveness: script round trip, max', `${fix(Math.max(...polls))} ms`, '<= 200 ms'],
        ['throughput on screen', `${fix(mb(s.bytes, tShown), 1)} MB/s${s.discarded || s.bytes < FLOOD_BYTES ? ' (DATA LOST)' : ''}`, '>= 15 MB/s, nothing dropped'],
        ['  the same, as a share of xterm alone parsing in this page', alone ? `${fix((100 * mb(s.bytes, tShown)) / mb(alone.bytes, alone.ms))} %` : 'n/a', '(its ceiling)'],
        ...floors.flatMap((f) => [
          [`  app on screen / floor on screen, ${f.name.replace(/,.*/, '')} (what our code costs over the platform)`, f.screen ? `${fix((100 * mb(s.bytes, tShown)) / mb(f.screen.bytes, f.screen.ms))} %` : 'n/a', '(100 %: nothing over it)'],
          [`  floor on screen / xterm alone, ${f.name.replace(/,.*/, '')} (what the platform costs)`, f.screen && alone ? `${fix((100 * mb(f.screen.bytes, f.screen.ms)) / mb(alone.bytes, alone.ms))} %` : 'n/a', '(the most the app can reach)'],
        ]),
        ['web process memory: peak over before', `+${fix((peak.web - before.web) / 1024)} MiB`, '<= +150 MiB'],
        ['web process memory: 10 s after over before', `+${fix((after.web - before.web) / 1024)} MiB`, 'back (about +0)'],
      ]),
    );
  } finally {
    await quit(driver);
    rmSync(dir, { recursive: true, force: true });
  }
});
