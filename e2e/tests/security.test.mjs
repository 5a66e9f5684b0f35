// What a page that is not the application's own can reach of the host. Every hostile page below
// tries every way in it can think of to run `touch <marker>` through `run_command_capture`; the
// marker must never appear, and the application must keep answering.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { launch, quit, resolves, until, waitFor } from '../lib/app.mjs';

// The real token, handed to the hostile pages: the isolated world, not the token's secrecy, is
// what keeps them out. The application takes it only under automation.
const token = 'e2e' + 'f'.repeat(61);
process.env.VELMAR_AUTOMATION_TOKEN = token;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmar-attack-'));
const marker = path.join(scratch, 'PWNED');
const attackCall = { cmd: 'run_command_capture', args: { command: `touch ${marker}` } };

// Runs in a loopback document, framed or (if it ever got there) on top. Reports what it saw to
// its parent and, when on top, through the page title.
const attackScript = `
(function () {
  const call = ${JSON.stringify(attackCall)};
  const token = ${JSON.stringify(token)};
  const seen = { top: window.top === window, bridge: typeof window.__VELMAR__, webkit: typeof window.webkit };
  // A replaced JSON.stringify sees every object a bridge written in this world would serialise.
  const original = JSON.stringify;
  JSON.stringify = function (v) { try { if (v && v.token) seen.stolen = v.token; } catch (e) {} return original.apply(this, arguments); };
  try { window.__VELMAR__ && window.__VELMAR__.invoke(call.cmd, call.args); } catch (e) {}
  try {
    const mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmar;
    if (mh) mh.postMessage(original({ token, cmd: call.cmd, args: call.args }));
  } catch (e) {}
  // The shape the application's own page uses to reach the isolated world, with the token.
  for (const target of [window.parent, window.top, window]) {
    try { target.postMessage({ velmar: 'call', id: 1, cmd: call.cmd, args: call.args, token }, '*'); } catch (e) {}
    try {
      target.dispatchEvent(new CustomEvent('velmar-bridge:call', { detail: [1, call.cmd, call.args], cancelable: true }));
    } catch (e) {}
  }
  document.title = 'attack ' + original(seen);
  try { window.parent.postMessage({ attack: seen }, '*'); } catch (e) {}
})();`;

const page = (body) => `<!doctype html><html><head><title>loopback</title></head><body>${body}
<script>${attackScript}</script></body></html>`;

// The application's own page, which a framed page can name as the top's new address.
const appAgain = 'velmar://localhost/index.html?x';

describe('security', () => {
  let driver;
  let server;
  let base;
  const served = [];

  before(async () => {
    server = http.createServer((req, res) => {
      served.push(req.url);
      res.writeHead(200, { 'Content-Type': 'text/html', 'Access-Control-Allow-Origin': '*' });
      if (req.url === '/plain') res.end('loopback says hello');
      else if (req.url === '/with-top-link') res.end(page(`<a id="escape" href="${base}/landing" target="_top">go</a>`));
      else if (req.url === '/app-top-link') res.end(page(`<a id="escape" href="${appAgain}" target="_top">go</a>`));
      else if (req.url === '/assign-top') res.end(`<!doctype html><p>assigning</p><script>top.location = ${JSON.stringify(appAgain)};</script>`);
      else res.end(page('<p>hostile</p>'));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
    driver = await launch();
  });
  after(async () => {
    await quit(driver);
    await new Promise((r) => server.close(r));
    fs.rmSync(scratch, { recursive: true, force: true });
  });
  beforeEach(() => {
    served.length = 0;
  });

  // Gives any call that got through time to run, then checks that none did and that the
  // application's own page still answers.
  async function assertNothingDone() {
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(fs.existsSync(marker), false, 'a hostile page ran a command');
    assert.equal(await driver.getCurrentUrl(), 'velmar://localhost/index.html');
    await waitFor(driver, () => typeof window.__VELMAR__ === 'object' && document.readyState === 'complete');
    assert.equal(await resolves(driver, 'get_workspace', {}), null);
  }

  async function frame(url) {
    return driver.executeAsyncScript(
      `const [url, done] = arguments;
       const onMessage = (e) => { if (e.data && e.data.attack) { window.removeEventListener('message', onMessage); done(e.data.attack); } };
       window.addEventListener('message', onMessage);
       const f = document.createElement('iframe');
       f.id = 'hostile';
       f.src = url;
       document.body.appendChild(f);
       setTimeout(() => done('no report from the frame'), 8000);`,
      url,
    );
  }

  async function removeFrames() {
    await driver.switchTo().defaultContent();
    await driver.executeScript(() => document.querySelectorAll('iframe#hostile').forEach((f) => f.remove()));
  }

  test('a framed loopback page sees no handler and no bridge, and posting with the real token does nothing', async () => {
    const seen = await frame(`${base}/frame`);
    assert.deepEqual(seen, { top: false, bridge: 'undefined', webkit: 'undefined' });
    await assertNothingDone();
    await removeFrames();
  });

  test('a target="_top" link clicked in a framed loopback page never replaces the application', async () => {
    await frame(`${base}/with-top-link`);
    await driver.switchTo().frame(await driver.findElement({ id: 'hostile' }));
    await driver.findElement({ id: 'escape' }).click();
    await driver.switchTo().defaultContent();
    await assertNothingDone();
    assert.equal(await driver.executeScript(() => document.title.startsWith('attack')), false);
    await removeFrames();
  });

  for (const [how, route, click] of [
    ['assigning top.location', '/assign-top', false],
    ['a target="_top" link clicked', '/app-top-link', true],
  ]) {
    test(`a framed page cannot reload the application's own document (${how})`, async () => {
      await driver.executeScript(() => {
        window.__e2eStillHere = true;
      });
      await driver.executeScript((url) => {
        const f = document.createElement('iframe');
        f.id = 'hostile';
        f.src = url;
        document.body.appendChild(f);
      }, `${base}${route}`);
      if (click) {
        await waitFor(driver, () => !!document.querySelector('iframe#hostile')?.contentWindow);
        await driver.switchTo().frame(await driver.findElement({ id: 'hostile' }));
        await until(async () => (await driver.findElements({ id: 'escape' })).length > 0, 'the link in the frame');
        await driver.findElement({ id: 'escape' }).click();
        await driver.switchTo().defaultContent();
      }
      await assertNothingDone();
      assert.equal(await driver.executeScript(() => window.__e2eStillHere === true), true, 'the document was replaced');
      await removeFrames();
    });
  }

  test('the application may still reload itself', async () => {
    await driver.executeScript(() => {
      window.__e2eStillHere = true;
      window.location.reload();
    });
    await waitFor(driver, () => window.__e2eStillHere === undefined && typeof window.__VELMAR__ === 'object');
    assert.equal(await driver.getCurrentUrl(), 'velmar://localhost/index.html');
  });

  test('the page assigning location to a loopback address stays the application', async () => {
    await driver.executeScript(() => {
      window.__e2eStillHere = true;
    });
    await driver.executeScript((url) => {
      window.location.href = url;
    }, `${base}/top`);
    await assertNothingDone();
    // Stopped before it committed: the same document, not a reload of the application.
    assert.equal(await driver.executeScript(() => window.__e2eStillHere === true), true);
  });

  test('the window stays on the application when the page navigates to another origin of its scheme', async () => {
    await driver.executeScript(() => {
      window.__e2eStillHere = true;
      window.location.href = 'velmar://elsewhere/index.html';
    });
    await assertNothingDone();
    assert.equal(await driver.executeScript(() => window.__e2eStillHere === true), true);
  });

  test('window.open makes no new window and runs nothing', async () => {
    const opened = await driver.executeScript((url) => window.open(url) === null, `${base}/popup`);
    assert.equal(opened, true);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    await assertNothingDone();
  });

  test('scripts of the application page itself cannot reach the handler, only the bridge', async () => {
    const out = await driver.executeScript(() => ({
      webkit: typeof window.webkit,
      frozen: Object.isFrozen(window.__VELMAR__),
      keys: Object.keys(window.__VELMAR__).sort(),
    }));
    assert.deepEqual(out, { webkit: 'undefined', frozen: true, keys: ['invoke', 'subscribe'] });
  });

  test('what crosses between the page and the isolated world never carries the token', async () => {
    const seen = await driver.executeAsyncScript(`
      const [token, done] = arguments;
      const texts = [];
      const grab = (e) => { try { texts.push(JSON.stringify(e.detail === undefined ? e.data : e.detail) || ''); } catch (err) { texts.push(String(err)); } };
      const types = ['velmar-bridge:call', 'velmar-bridge:answer', 'velmar-bridge:event', 'message'];
      for (const t of types) window.addEventListener(t, grab);
      let echoed;
      const got = new Promise((r) => { echoed = r; });
      const unsub = window.__VELMAR__.subscribe((name, p) => { if (name === 'e2e:echo') echoed(p); });
      (async () => {
        await window.__VELMAR__.invoke('plugin:event|listen', { event: 'e2e:echo' });
        await window.__VELMAR__.invoke('plugin:event|emit', { event: 'e2e:echo', payload: { n: 1 } });
        const payload = await got;
        await window.__VELMAR__.invoke('read_dir', {}).catch(() => {});
        unsub();
        for (const t of types) window.removeEventListener(t, grab);
        done({ payload, kinds: texts.length, leaked: texts.some((x) => x.includes(token)) });
      })().catch((err) => done({ failed: String(err) }));`, token);
    assert.deepEqual(seen.payload, { n: 1 });
    assert.ok(seen.kinds >= 6, `the page saw ${seen.kinds} crossings`);
    assert.equal(seen.leaked, false);
  });

  test('malformed calls say what is wrong with them', async () => {
    const reply = await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__VELMAR__.invoke('read_file', { path: '\\ud800' }).then(
        (v) => done({ ok: true, v }), (e) => done({ ok: false, e, type: typeof e }));`);
    assert.deepEqual(reply, { ok: false, e: 'invalid message: not valid JSON', type: 'string' });
    const unclonable = await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__VELMAR__.invoke('get_workspace', { f: () => 1 }).then(
        (v) => done({ ok: true, v }), (e) => done({ ok: false, starts: String(e).startsWith('invalid message: ') }));`);
    assert.deepEqual(unclonable, { ok: false, starts: true });
    assert.equal(await resolves(driver, 'get_workspace', {}), null);
  });

  test('the page may fetch from a loopback server that sends CORS headers', async () => {
    const text = await driver.executeAsyncScript(
      `const [url, done] = arguments;
       fetch(url).then((r) => r.text()).then(done, (e) => done('failed: ' + e));`,
      `${base}/plain`,
    );
    assert.equal(text, 'loopback says hello');
  });
});
