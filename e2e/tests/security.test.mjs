// What a page that is not the application's own can reach of the host.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { launch, quit, waitFor } from '../lib/app.mjs';

// A framed loopback page that tries the host's handler without the page's token.
const framedPage = `<!doctype html><html><body><script>
  const report = (out) => window.parent.postMessage(out, '*');
  const out = { bridge: typeof window.__VELMAR__ };
  const mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmar;
  if (!mh) { out.reply = 'no handler'; report(out); }
  else mh.postMessage(JSON.stringify({ token: 'guess', cmd: 'get_workspace', args: {} })).then(
    (reply) => { out.reply = reply; report(out); },
    (error) => { out.error = String(error); report(out); });
</script></body></html>`;

describe('security', () => {
  let driver;
  let server;
  let port;

  before(async () => {
    server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html', 'Access-Control-Allow-Origin': '*' });
      res.end(req.url === '/plain' ? 'loopback says hello' : framedPage);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    driver = await launch();
  });
  after(async () => {
    await quit(driver);
    await new Promise((r) => server.close(r));
  });

  test('a loopback frame has no bridge and its guessed call is refused', async () => {
    const out = await driver.executeAsyncScript(
      `const [url, done] = arguments;
       window.addEventListener('message', (e) => done(e.data), { once: true });
       const f = document.createElement('iframe');
       f.src = url;
       document.body.appendChild(f);
       setTimeout(() => done('no report from the frame'), 8000);`,
      `http://127.0.0.1:${port}/frame`,
    );
    assert.equal(out.bridge, 'undefined');
    assert.equal(out.error, undefined);
    assert.deepEqual(JSON.parse(out.reply), {
      ok: false,
      error: "call refused: not from the application's page",
    });
  });

  test('the page may fetch from a loopback server that sends CORS headers', async () => {
    const text = await driver.executeAsyncScript(
      `const [url, done] = arguments;
       fetch(url).then((r) => r.text()).then(done, (e) => done('failed: ' + e));`,
      `http://127.0.0.1:${port}/plain`,
    );
    assert.equal(text, 'loopback says hello');
  });

  test('a guessed token from the page itself is refused', async () => {
    const reply = await driver.executeAsyncScript(`
      const done = arguments[0];
      window.webkit.messageHandlers.velmar
        .postMessage(JSON.stringify({ token: 'guess', cmd: 'get_workspace', args: {} }))
        .then(done, (e) => done('rejected: ' + e));`);
    assert.deepEqual(JSON.parse(reply), { ok: false, error: "call refused: not from the application's page" });
  });

  const malformed = ['not json', '[]', JSON.stringify({ cmd: 'get_workspace' }), JSON.stringify({ token: 1, cmd: 'x' })];
  for (const body of malformed) {
    test(`a malformed message ${JSON.stringify(body)} is refused`, async () => {
      const reply = await driver.executeAsyncScript(
        `const [body, done] = arguments;
         window.webkit.messageHandlers.velmar.postMessage(body).then(done, (e) => done('rejected: ' + e));`,
        body,
      );
      assert.deepEqual(JSON.parse(reply), { ok: false, error: "call refused: not from the application's page" });
    });
  }

  test('the window stays on the application when the page navigates away', async () => {
    await driver.executeScript(() => {
      window.__e2eStillHere = true;
      window.location.href = 'velmar://elsewhere/index.html';
    });
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await driver.getCurrentUrl(), 'velmar://localhost/index.html');
    assert.equal(await driver.executeScript(() => window.__e2eStillHere === true), true);
  });

  test('a loopback page never replaces the application in the window', async () => {
    await driver.executeScript((url) => {
      window.location.href = url;
    }, `http://127.0.0.1:${port}/plain`);
    await new Promise((r) => setTimeout(r, 1500));
    await waitFor(driver, () => typeof window.__VELMAR__ === 'object' && document.readyState === 'complete');
    assert.equal(await driver.getCurrentUrl(), 'velmar://localhost/index.html');
  });

  test('window.open makes no new window', async () => {
    const opened = await driver.executeScript(() => window.open('velmar://localhost/index.html') === null);
    assert.equal(opened, true);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    await waitFor(driver, () => typeof window.__VELMAR__ === 'object');
  });
});
