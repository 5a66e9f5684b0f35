// Starts the real application through WebKitWebDriver and talks to its page.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { By, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const driverUrl = process.env.VELMAR_WEBDRIVER_URL;
const appBinary = process.env.VELMAR_APP;

// The application's configuration folder under the test HOME (its identifier names it).
export const configDir = () => path.join(process.env.XDG_CONFIG_HOME ?? path.join(process.env.HOME ?? '', '.config'), 'app.velmar.ide');

// A fresh configuration would greet the test with the first-run wizard and then the welcome tour,
// both covering the window; unless `firstRun` asks for the real first start, the user is one who
// finished them. A settings file already there (an earlier start, or one a test wrote) is kept.
function skipFirstRun() {
  const file = path.join(configDir(), 'settings.json');
  if (existsSync(file)) return;
  mkdirSync(configDir(), { recursive: true });
  writeFileSync(file, `${JSON.stringify({ onboarding_complete: true, tour_completed: true }, null, 2)}\n`);
}

// `binary`: another build of the application (benchmarks compare builds in one run).
export async function launch({ firstRun = false, binary = appBinary } = {}) {
  if (!driverUrl || !binary) throw new Error('run these tests through e2e/run.sh');
  if (!firstRun) skipFirstRun();
  const driver = WebDriver.createSession(new Executor(new HttpClient(driverUrl)), {
    'webkitgtk:browserOptions': { binary, args: ['--automation'] },
  });
  await driver.getSession();
  await waitFor(driver, () =>
    document.readyState === 'complete' && typeof window.__VELMAR__ === 'object');
  return driver;
}

// Polls a page-side predicate until it holds.
// Generous: CI machines may run several windows on two loaded cores.
export async function waitFor(driver, predicate, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  const source = `return (${predicate.toString()})()`;
  for (;;) {
    let value;
    try {
      value = await driver.executeScript(source);
    } catch {
      value = false;
    }
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Waits on the node side: `check`'s first truthy answer, or a failure that names `what`. */
export async function until(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last saw ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Resolves once the window manager `wm` (a spawned child) manages the screen: it names itself on
 * the root window then. Fails when it ends first or does not get there in time.
 */
export function windowManagerReady(wm, timeoutMs = 10000) {
  return until(() => {
    if (wm.exitCode !== null || wm.signalCode !== null) throw new Error(`the window manager ended (${wm.exitCode ?? wm.signalCode})`);
    return /window id #/.test(spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).stdout ?? '');
  }, 'the window manager to manage the screen', timeoutMs);
}

/**
 * The window as the X server shows it, as PNG bytes; with `element`, only that element's box.
 * Taken from the display rather than through WebDriver, whose page snapshots wait for a composited
 * frame that a window painting without GL never produces.
 */
export async function capture(driver, element) {
  // The capture can lag the page by a frame or two: let it paint what the DOM holds first.
  await driver.executeAsyncScript((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100))));
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--classname', 'velmar']).toString().trim().split('\n');
  const args = ['-window', ids.at(-1)];
  if (element) {
    const [x, y, w, h] = await driver.executeScript((el) => {
      const b = el.getBoundingClientRect();
      return [b.left, b.top, b.width, b.height].map((v) => Math.round(v * devicePixelRatio));
    }, element);
    args.push('-crop', `${w}x${h}+${x}+${y}`, '+repage');
  }
  return execFileSync('import', [...args, 'png:-'], { maxBuffer: 256 << 20 });
}

/** Saves the window (or `element`) as `name` among the run's artifacts, when the run keeps them. */
export async function screenshot(driver, name, element) {
  const dir = process.env.VELMAR_E2E_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, name), await capture(driver, element));
}

/** Waits for the Settings dialog: a fresh window fetches its code the first time it opens. */
export const settingsShown = (driver) =>
  waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Settings"]') !== null);

/** Opens the Settings dialog with the activity bar's button, as a user would. */
export async function openSettings(driver) {
  await driver.findElement(By.css('button[aria-label="Settings"]')).click();
  await settingsShown(driver);
}

// Calls the host through the page's bridge; {ok, value|error, type} as the page saw it.
export async function invoke(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__VELMAR__.invoke(cmd, args).then(
       (value) => done({ ok: true, value, type: typeof value }),
       (error) => done({ ok: false, error, type: typeof error }));`,
    cmd,
    args,
  );
}

export async function resolves(driver, cmd, args) {
  const r = await invoke(driver, cmd, args);
  if (!r.ok) throw new Error(`${cmd} rejected: ${JSON.stringify(r.error)}`);
  return r.value;
}

export async function rejects(driver, cmd, args) {
  const r = await invoke(driver, cmd, args);
  if (r.ok) throw new Error(`${cmd} resolved: ${JSON.stringify(r.value)}`);
  return r;
}

/**
 * Gives the page `window.__e2eTerminal()`: the terminal panel's emulator, or null. The panel keeps
 * it to itself; it is found through React's fiber of the panel element.
 */
export function exposeTerminal(driver) {
  return driver.executeScript(() => {
    window.__e2eTerminal = () => {
      const panel = document.querySelector('[data-testid="terminal-panel"]');
      const fiberKey = panel && Object.keys(panel).find((k) => k.startsWith('__reactFiber$'));
      for (let f = fiberKey ? panel[fiberKey] : null, up = 0; f && up < 8; f = f.return, up++) {
        for (let h = f.memoizedState, n = 0; h && typeof h === 'object' && 'next' in h && n < 50; h = h.next, n++) {
          const term = h.memoizedState?.current;
          if (term && typeof term.write === 'function' && term.buffer) return term;
        }
      }
      return null;
    };
  });
}

/**
 * The rows the terminal panel shows, as text: the visible lines of its emulator, whose renderer
 * paints them on a canvas, not as page text.
 */
export async function terminalText(driver) {
  await exposeTerminal(driver);
  return driver.executeScript(() => {
    const term = window.__e2eTerminal();
    if (!term) return '';
    const buffer = term.buffer.active;
    const rows = [];
    for (let i = 0; i < term.rows; i++) rows.push(buffer.getLine(buffer.viewportY + i)?.translateToString(true) ?? '');
    return rows.join('\n');
  });
}

/** What the application wrote to its standard output and error so far (through the driver's). */
export function appLog() {
  const file = process.env.VELMAR_E2E_APP_LOG;
  if (!file) throw new Error('run these tests through e2e/run.sh');
  return readFileSync(file, 'utf8');
}

/**
 * Keeps every line the page writes to its developer console in `window.__e2eConsole`, as text,
 * with the extra values' own members (an error's message, stack and body) spelled out.
 */
export function captureConsole(driver) {
  return driver.executeScript(() => {
    if (window.__e2eConsole) return;
    const lines = (window.__e2eConsole = []);
    const show = (v) => {
      if (typeof v === 'string') return v;
      try {
        const seen = new WeakSet();
        return JSON.stringify(v, function (k, x) {
          if (x instanceof Error) return { name: x.name, message: x.message, stack: x.stack, ...x };
          if (typeof x === 'object' && x !== null) {
            if (seen.has(x)) return '[cycle]';
            seen.add(x);
          }
          return x;
        });
      } catch {
        return String(v);
      }
    };
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
      const original = console[level].bind(console);
      console[level] = (...args) => {
        lines.push(`${level}: ${args.map(show).join(' ')}`);
        original(...args);
      };
    }
  });
}

export async function quit(driver) {
  if (driver) await driver.quit().catch(() => {});
}

// Opens `root` in the page through the workspace store, as the explorer's open flow would after
// the folder picker; resolves to null once it is open, and fails when it cannot be.
// `returning`: the folder was opened before, so no first-open welcome or standards offer comes
// up over what the test drives. `tourOffer`: let the welcome tour's offer for the folder come.
export async function openFolderInPage(driver, root, { returning = false, tourOffer = false } = {}) {
  const probe = await invoke(driver, 'set_workspace', { root });
  if (!probe.ok) throw new Error(`set_workspace(${root}) failed: ${probe.error}`);
  if (!(await driver.executeScript(() => !!window.__velmarAutomation))) throw new Error('the page exposes no stores under automation');
  if (returning) {
    await driver.executeScript((r) => {
      localStorage.setItem(`velmar:standards-banner-dismissed:${r}`, '1');
      window.__velmarAutomation.settings.getState().markWorkspaceOnboarded(r);
    }, probe.ok && typeof probe.value === 'string' ? probe.value : root);
  }
  // The welcome tour's once-per-folder offer would put a toast over the window's lower right.
  if (!tourOffer) {
    await driver.executeScript((r) => window.__velmarAutomation.settings.getState().markTourPrompted(r), probe.ok && typeof probe.value === 'string' ? probe.value : root);
  }
  // The baseline scan says in the page's console when it will write no file (no sources it reads,
  // or its cool-down after another scan): the wait below ends there instead of at its limit.
  await driver.executeScript(() => {
    window.__e2eBaselineEnded = false;
    if (window.__e2eBaselineHook) return;
    window.__e2eBaselineHook = true;
    const ended = /^\[info\] baseline: (skipping scan|no source files|no analyzer)/;
    const original = console.log;
    console.log = (...args) => {
      if (typeof args[0] === 'string' && ended.test(args[0])) window.__e2eBaselineEnded = true;
      return original.apply(console, args);
    };
  });
  const opened = await driver.executeAsyncScript((r, done) => {
    window.__velmarAutomation.workspace.getState().openFolder(r).then(() => done(null), (e) => done(String(e)));
  }, root);
  if (opened !== null) throw new Error(`openFolder(${root}) failed: ${opened}`);
  // Opening learns the project's baseline into .velmar/, and the explorer redraws once that file
  // lands: tests start after it, so the elements they hold are not replaced under them.
  const canonical = probe.ok && typeof probe.value === 'string' ? probe.value : root;
  for (const until = Date.now() + 5000; Date.now() < until && !existsSync(path.join(canonical, '.velmar', 'baseline.json')); ) {
    if (await driver.executeScript(() => window.__e2eBaselineEnded === true)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  await new Promise((r) => setTimeout(r, 400));
  return null;
}

// Closes whatever folder the page reopened at start-up (the explorer offers cloning and new
// projects only without one); resolves to null, and fails when it cannot.
export async function closeFolderInPage(driver) {
  if (!(await driver.executeScript(() => !!window.__velmarAutomation))) throw new Error('the page exposes no stores (navigator.webdriver is false)');
  await driver.executeScript(() => window.__velmarAutomation.workspace.getState().close());
  return null;
}

/** Gives the page's two provider adapters these keys and points them at a loopback fake server. */
export async function pointProvidersAtFake(driver, keys, fake) {
  await driver.executeScript(
    (k, anthropicURL, openaiURL) => {
      const providers = window.__velmarAutomation.providers;
      for (const [id, url] of [['anthropic', anthropicURL], ['openai', openaiURL]]) {
        providers.get(id).setApiKey(k[id]);
        providers.get(id).setBaseURL(url);
      }
    },
    keys,
    fake.anthropicBaseURL,
    fake.openaiBaseURL,
  );
}
