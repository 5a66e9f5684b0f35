// The page as the embedded assets and their security policy make it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { capture, invoke, launch, quit, rejects, waitFor } from '../lib/app.mjs';

describe('page', () => {
  let driver;
  before(async () => {
    driver = await launch();
  });
  after(() => quit(driver));

  test('loads index.html from the embedded assets', async () => {
    assert.equal(await driver.getCurrentUrl(), 'velmar://localhost/index.html');
    assert.equal(await driver.getTitle(), 'Velmar');
    const page = await driver.executeScript(() => ({
      root: document.getElementById('root') !== null,
      dark: document.documentElement.classList.contains('dark'),
      secure: window.isSecureContext,
      origin: window.location.origin,
    }));
    // The inline script that sets the class runs only because its hash is in the policy.
    assert.deepEqual(page, { root: true, dark: true, secure: true, origin: 'velmar://localhost' });
  });

  test('assets come with their content type; unknown paths are 404', async () => {
    const answers = await driver.executeAsyncScript(`
      const done = arguments[0];
      const probe = (p) => fetch(p).then((r) => ({ path: p, status: r.status, type: r.headers.get('content-type') }));
      const script = [...document.scripts].find((s) => s.src)?.getAttribute('src');
      Promise.all(['/index.html', script, '/assets/no-such-file.js'].map(probe)).then(done, (e) => done(String(e)));`);
    assert.equal(answers[0].status, 200);
    assert.match(answers[0].type, /^text\/html/);
    assert.equal(answers[1].status, 200);
    assert.match(answers[1].type, /^text\/javascript/);
    assert.equal(answers[2].status, 404);
  });

  test('an inline script without a listed hash does not run; an inline style applies', async () => {
    const result = await driver.executeScript(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__e2eInlineRan = true;';
      document.head.appendChild(s);
      const d = document.createElement('div');
      d.setAttribute('style', 'width: 123px; height: 7px');
      document.body.appendChild(d);
      const width = getComputedStyle(d).width;
      d.remove();
      return { ran: window.__e2eInlineRan === true, width };
    });
    assert.deepEqual(result, { ran: false, width: '123px' });
  });

  test('the bridge cannot be replaced by the page', async () => {
    const result = await driver.executeScript(() => {
      const before = window.__VELMAR__;
      try {
        window.__VELMAR__ = { invoke: () => Promise.resolve('fake') };
      } catch {}
      return window.__VELMAR__ === before && Object.isFrozen(before);
    });
    assert.equal(result, true);
  });

  test('host commands answer through the bridge', async () => {
    const r = await invoke(driver, 'get_workspace', {});
    assert.deepEqual(r, { ok: true, value: null, type: 'object' });
  });

  const refusals = [
    ['Read_dir', {}, 'Command Read_dir not found'],
    ['read_dir ', {}, 'Command read_dir  not found'],
    ['read_dir', {}, 'invalid args `path` for command `read_dir`: command read_dir missing required key path'],
  ];
  for (const [cmd, args, text] of refusals) {
    test(`${JSON.stringify(cmd)} rejects with a plain string`, async () => {
      const r = await rejects(driver, cmd, args);
      assert.equal(r.type, 'string');
      assert.equal(r.error, text);
    });
  }

  test('the window shows the painted page', async () => {
    // The real UI mounts into #root; give it a moment to paint before the picture.
    await waitFor(driver, () => document.getElementById('root')?.childNodes.length > 0, 10000).catch(() => {});
    await new Promise((r) => setTimeout(r, 1000));
    const png = await capture(driver);
    const dir = process.env.VELMAR_E2E_ARTIFACTS;
    await mkdir(dir, { recursive: true });
    await writeFile(path.join(dir, 'page.png'), png);
    const [width, height, colours] = execFileSync('identify', ['-format', '%w %h %k', 'png:-'], { input: png }).toString().split(' ').map(Number);
    const view = await driver.executeScript(() => [innerWidth, innerHeight].map((v) => Math.round(v * devicePixelRatio)));
    assert.deepEqual([width, height], view, 'the picture is the whole page');
    // A blank or unpainted window has a handful of colours; text and icons give hundreds.
    assert.ok(colours > 200, `the page is painted (${colours} colours)`);
  });
});
