// The parts behind the inspector's browser tests: the real host (its local bridge and commands,
// without a window), a project's real Vite dev server, an outer loopback page that frames the dev
// page as the IDE's preview does, a second loopback origin that logs what reaches it, and the two
// browsers (headless Chromium, WebKitGTK's MiniBrowser through WebKitWebDriver) behind one face.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const fixtureDir = (name) => join(repoRoot, 'test', 'fixtures', name);

// The script exactly as the IDE holds it: the file is plain JavaScript apart from its name.
export async function inspectorBody() {
  const source = readFileSync(join(repoRoot, 'src', 'inspector', 'inspector-body.ts'), 'utf8');
  const mod = await import('data:text/javascript;charset=utf-8,' + encodeURIComponent(source));
  return mod.INSPECTOR_BODY;
}

export async function until(what, check, timeoutMs = 20000, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
    } catch (e) {
      last = undefined;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${e}`);
    }
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** The real host over JSON lines: its bridge listens on 127.0.0.1 from the start. */
export async function startHost() {
  const binary = process.env.VELMAR_TEST_HOST ?? join(repoRoot, 'host/build/tests/velmar_test_host');
  if (!existsSync(binary)) throw new Error(`the test host is not built: ${binary} (ninja -C host/build velmar_test_host)`);
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, SPDLOG_LEVEL: 'warn' } });
  let nextId = 1;
  const waiting = new Map();
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (c) => (log += c));
  const ended = new Promise((done) => child.on('exit', done));
  createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    if (typeof msg.id === 'number') {
      waiting.get(msg.id)?.(msg.reply);
      waiting.delete(msg.id);
    }
  });
  const call = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, (reply) => (reply.ok ? resolve(reply.value) : reject(new Error(`${cmd}: ${reply.error}`))));
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  const port = await call('inspect_server_port');
  const { token } = await call('inspect_server_stats');
  return {
    port,
    token,
    call,
    log: () => log,
    stats: () => call('inspect_server_stats'),
    async stop() {
      child.stdin.end();
      child.kill('SIGTERM');
      await ended;
    },
  };
}

async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

/** A fixture's own Vite (its CLI, as `npm run dev` starts it) on a free loopback port. */
export async function startVite(fixture, extraArgs = []) {
  const dir = fixtureDir(fixture);
  const port = await freePort();
  const child = spawn(join(dir, 'node_modules', '.bin', 'vite'), ['--host', '127.0.0.1', '--port', String(port), '--strictPort', ...extraArgs], {
    cwd: dir,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, NO_COLOR: '1', BROWSER: 'none' },
    detached: true,
  });
  let out = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (c) => (out += c));
  child.stderr.on('data', (c) => (out += c));
  const ended = new Promise((done) => child.on('exit', done));
  const origin = `http://127.0.0.1:${port}`;
  await until(`vite of ${fixture} to listen (${out})`, async () => (await fetch(origin + '/')).ok, 60000, 100);
  return {
    origin,
    dir,
    output: () => out,
    async stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {}
      await ended;
    },
  };
}

/** An http server on 127.0.0.1 whose answers come from `handler(req, res, body)`; it keeps a log. */
export async function startServer(handler) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      handler(req, res, body);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    requests,
    stop: () => new Promise((r) => (server.closeAllConnections?.(), server.close(r))),
  };
}

/** The outer page: /frame?src=<address>[&src=...] frames each address as the IDE's preview does. */
export function startOuter() {
  return startServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/plain') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><title>outer</title>');
      return;
    }
    const frames = url.searchParams
      .getAll('src')
      .map((src, i) => `<iframe id="f${i}" src="${src.replace(/&/g, '&amp;').replace(/"/g, '&quot;')}" width="1000" height="900"></iframe>`)
      .join('\n');
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><html><head><title>outer</title></head><body style="margin:0">${frames}</body></html>`);
  });
}

export function activation(devUrl, { port, token, run, velmar = '1' } = {}) {
  const url = new URL(devUrl);
  if (velmar !== null) url.searchParams.set('velmar', velmar);
  if (port !== undefined) url.searchParams.set('velmar_port', String(port));
  if (token !== undefined) url.searchParams.set('velmar_token', token);
  if (run !== undefined) url.searchParams.set('velmar_uat_run', run);
  return url.href;
}

export function outerUrl(outer, ...srcs) {
  return `${outer.origin}/frame?` + srcs.map((s) => 'src=' + encodeURIComponent(s)).join('&');
}

// ---- browsers ----

const chromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export async function chromiumBrowser() {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args: chromiumArgs });
  const context = await browser.newContext({ viewport: { width: 1100, height: 1000 } });
  const page = await context.newPage();
  const requests = [];
  const consoleLines = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('console', (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  const frame = async (i) => until(`frame ${i}`, () => page.mainFrame().childFrames()[i]);
  return {
    name: 'chromium',
    page,
    requests,
    consoleLines,
    async open(url) {
      requests.length = 0;
      consoleLines.length = 0;
      await page.goto(url);
    },
    async pageEval(fn, ...args) {
      return page.evaluate(`(${fn.toString()})(...${JSON.stringify(args)})`);
    },
    async frameEval(i, fn, ...args) {
      return (await frame(i)).evaluate(`(${fn.toString()})(...${JSON.stringify(args)})`);
    },
    async waitFrameReady(i) {
      await until(`frame ${i} loaded`, async () => (await this.frameEval(i, () => document.readyState === 'complete' && location.href !== 'about:blank')));
    },
    async frameClick(i, selector) {
      await (await frame(i)).locator(selector).first().click({ timeout: 10000 });
    },
    async close() {
      await browser.close();
    },
  };
}

export async function webkitBrowser() {
  const driverUrl = process.env.VELMAR_WEBDRIVER_URL;
  if (!driverUrl) throw new Error('WebKitGTK needs WebKitWebDriver: run these tests through test/inspector/run.sh');
  const req = (p) => import(join(repoRoot, 'e2e', 'node_modules', 'selenium-webdriver', p));
  const { WebDriver, By } = await req('index.js');
  const { Executor, HttpClient } = await req('http/index.js');
  const driver = WebDriver.createSession(new Executor(new HttpClient(driverUrl)), {
    'webkitgtk:browserOptions': { binary: process.env.VELMAR_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', args: ['--automation'] },
  });
  await driver.getSession();
  await driver.manage().window().setRect({ width: 1100, height: 1000 });
  const inFrame = async (i, work) => {
    const frames = await driver.findElements(By.css('iframe'));
    if (!frames[i]) throw new Error(`no frame ${i}`);
    await driver.switchTo().frame(frames[i]);
    try {
      return await work();
    } finally {
      await driver.switchTo().defaultContent();
    }
  };
  return {
    name: 'webkitgtk',
    requests: null,
    consoleLines: null,
    async open(url) {
      await driver.get(url);
    },
    async pageEval(fn, ...args) {
      return driver.executeScript(`return (${fn.toString()})(...arguments)`, ...args);
    },
    async frameEval(i, fn, ...args) {
      return inFrame(i, () => driver.executeScript(`return (${fn.toString()})(...arguments)`, ...args));
    },
    async waitFrameReady(i) {
      await until(`frame ${i} loaded`, async () => (await this.frameEval(i, () => document.readyState === 'complete' && location.href !== 'about:blank')));
    },
    async frameClick(i, selector) {
      await inFrame(i, async () => (await driver.findElement(By.css(selector))).click());
    },
    async close() {
      await driver.quit().catch(() => {});
    },
  };
}

export const browsers = [
  ['chromium', chromiumBrowser],
  ['webkitgtk', webkitBrowser],
];
