// The canvas tab in the real window: the project's Vite dev server started from the pane, its page
// framed with the inspector awake, Edit UI from a click in the frame to the Composer, acceptance
// runs in the hidden frame, Open in Browser through a recording xdg-open, and Stop freeing the port.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, realpath, rm, symlink, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { invoke, launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';
import { eventually, freePort, listening, pickInCanvas, startCanvas } from '../lib/canvas.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const plugin = path.join(repo, 'packages/velmar-canvas-vite/index.js');

const APP_JSX = [
  'export default function App() {',
  '  return (',
  '    <main>',
  '      <h1 id="title">Hello Velmar</h1>',
  '      <button id="buy" style={{ padding: 8 }}>Buy now</button>',
  '    </main>',
  '  );',
  '}',
  '',
].join('\n');
const BUY_LINE = APP_JSX.split('\n').findIndex((l) => l.includes('id="buy"')) + 1;


async function clickButton(driver, text) {
  const el = await driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`));
  await el.click();
  return el;
}

function runStory(driver, story, devUrl) {
  return driver.executeAsyncScript(
    (s, url, done) => {
      window.__velmarUat.runUatStory({ story: s, devUrl: url || undefined }).then(
        (r) => done({ ok: true, r }),
        (e) => done({ ok: false, e: String(e && e.message ? e.message : e) }),
      );
    },
    story,
    devUrl ?? null,
  );
}

describe('canvas tab', () => {
  let driver;
  let root;
  let port;
  let devUrl;
  let record;
  let silent;

  before(async () => {
    root = await realpath(await mkdtemp(path.join(tmpdir(), 'velmar-canvas-')));
    port = await freePort();
    await mkdir(path.join(root, 'src'));
    await writeFile(
      path.join(root, 'package.json'),
      JSON.stringify({
        name: 'canvas-e2e',
        private: true,
        type: 'module',
        scripts: { dev: `vite --port ${port} --strictPort` },
        dependencies: { react: '*', 'react-dom': '*' },
        devDependencies: { vite: '*', '@vitejs/plugin-react': '*' },
      }),
    );
    // The IDE's own installed packages stand in for the project's; Vite's cache stays in the project.
    await symlink(path.join(repo, 'node_modules'), path.join(root, 'node_modules'));
    // The plugin goes first: after the React plugin it would see the code behind that plugin's
    // refresh header, and every line it stamps would be off by the header's length.
    await writeFile(
      path.join(root, 'vite.config.js'),
      `import react from '@vitejs/plugin-react';\nimport velmarCanvas from ${JSON.stringify(plugin)};\nexport default { cacheDir: '.vite-cache', plugins: [velmarCanvas(), react()] };\n`,
    );
    await writeFile(path.join(root, 'index.html'), '<!doctype html><html><head><title>canvas e2e</title></head><body><div id="root"></div><script type="module" src="/src/main.jsx"></script></body></html>\n');
    await writeFile(path.join(root, 'src/main.jsx'), "import { createRoot } from 'react-dom/client';\nimport App from './App.jsx';\ncreateRoot(document.getElementById('root')).render(<App />);\n");
    await writeFile(path.join(root, 'src/App.jsx'), APP_JSX);

    // The login shell puts a recording xdg-open first on the PATH that ship_open_url searches.
    const bin = path.join(root, '..', `velmar-canvas-bin-${process.pid}`);
    await mkdir(bin, { recursive: true });
    record = path.join(bin, 'opened.txt');
    await writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`);
    await chmod(path.join(bin, 'xdg-open'), 0o755);
    await writeFile(path.join(process.env.HOME, '.profile'), `PATH='${bin}':"$PATH"; export PATH\n`);

    // A loopback page without the plugin: nothing in it ever answers the bridge.
    silent = http.createServer((_req, res) => res.end('<!doctype html><title>plain</title><h1>plain</h1>'));
    await new Promise((r) => silent.listen(0, '127.0.0.1', r));

    driver = await launch();
    await driver.manage().setTimeouts({ script: 120000 });
    await openFolderInPage(driver, root, { returning: true });
  });

  after(async () => {
    await quit(driver);
    silent?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test('Start dev server runs the detected command and frames the page with the inspector awake', async () => {
    const src = await startCanvas(driver, { onFailure: () => screenshot(driver, 'canvas-start-failed.png') });
    const u = new URL(src);
    devUrl = `${u.origin}/`;
    assert.equal(u.port, String(port));
    assert.equal(u.searchParams.get('velmar'), '1');
    const bridgePort = (await invoke(driver, 'inspect_server_port', {})).value;
    assert.equal(u.searchParams.get('velmar_port'), String(bridgePort));
    assert.match(u.searchParams.get('velmar_token') ?? '', /^[0-9a-f]{32,}$/);
    // The framed page polls the bridge: the inspector script is in it and has the token.
    const before = (await invoke(driver, 'inspect_server_stats', {})).value.polls;
    await eventually(async () => (await invoke(driver, 'inspect_server_stats', {})).value.polls > before, 20000);
    const frame = await driver.findElement(By.css('iframe[title="canvas"]'));
    await driver.switchTo().frame(frame);
    const heading = await eventually(async () => (await driver.findElement(By.id('title'))).getText(), 20000);
    await driver.switchTo().defaultContent();
    assert.equal(heading, 'Hello Velmar');
    await screenshot(driver, 'canvas-running.png');
  });

  test('Open in Browser hands xdg-open the bare dev URL, without activation parameters or token', async () => {
    await clickButton(driver, '↗ Open in Browser');
    const opened = await eventually(async () => existsSync(record) && (await readFile(record, 'utf8')).trim());
    assert.equal(opened, devUrl);
  });

  test('Edit UI: a click in the frame opens the dialog; "+" on padding hands the edit to the Composer', async () => {
    const toggle = await clickButton(driver, 'Edit UI');
    await eventually(async () => (await toggle.getAttribute('aria-pressed')) === 'true');
    await pickInCanvas(driver, '#buy');
    const source = await driver.findElement(By.css('[title="Open this file in the editor"]')).getText();
    assert.match(source, new RegExp(`App\\.jsx: ${BUY_LINE}(:\\d+)?$`));
    await screenshot(driver, 'canvas-edit-ui.png');
    const padding = await driver.findElement(By.css('[data-testid="stepper-Padding"] input')).getAttribute('value');
    await driver.findElement(By.css('[data-testid="stepper-Padding"] button[title="+4px"]')).click();
    await clickButton(driver, 'Apply 1 quick edit');
    const intent = await waitFor(driver, () => {
      const box = document.querySelector('[data-testid="composer-backdrop"] textarea');
      return box && box.value;
    });
    assert.equal(intent, `set padding to ${Number(padding) + 4}px. If the element uses Tailwind classes, prefer Tailwind utility classes; otherwise inline style works.`);
    const scope = await driver.findElement(By.css('[data-testid="composer-backdrop"]')).getText();
    assert.match(scope, new RegExp(`App\\.jsx:${BUY_LINE} #buy`));
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    await screenshot(driver, 'canvas-composer.png');
    await driver.executeScript(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    await waitFor(driver, () => !document.querySelector('[data-testid="composer-backdrop"]'));
  });

  test('a four-step story passes in the hidden frame', async () => {
    const story = {
      title: 'buy',
      goal: '',
      tags: [],
      steps: [
        { kind: 'wait_for', selector: '#title' },
        { kind: 'assert_text', selector: '#title', expected: 'Hello Velmar' },
        { kind: 'click', selector: '#buy' },
        { kind: 'screenshot' },
      ],
    };
    const out = await runStory(driver, story);
    assert.ok(out.ok, out.e);
    assert.equal(out.r.verdict, 'pass', JSON.stringify(out.r.step_results));
    assert.equal(out.r.step_results[3].data.kind, 'image');
    assert.equal(await driver.executeScript(() => document.querySelectorAll('iframe[data-velmar-uat-run]').length), 0);
  });

  test('a broken selector and a wrong text give partial, with the script\'s own texts', async () => {
    const story = {
      title: 'broken',
      goal: '',
      tags: [],
      steps: [
        { kind: 'wait_for', selector: '#title' },
        { kind: 'assert_text', selector: '#title', expected: 'Goodbye' },
        { kind: 'click', selector: '#missing' },
        { kind: 'screenshot' },
      ],
    };
    const out = await runStory(driver, story);
    assert.ok(out.ok, out.e);
    assert.equal(out.r.verdict, 'partial');
    assert.deepEqual(
      out.r.step_results.map((s) => [s.success, s.error ?? null]),
      [
        [true, null],
        [false, 'text mismatch: expected to contain "Goodbye", got "Hello Velmar"'],
        [false, 'selector not found: #missing'],
        [true, null],
      ],
    );
  });

  test('a page without the plugin is never_connected after about 8 s', async () => {
    const t0 = Date.now();
    const out = await runStory(driver, { title: 'plain', goal: '', tags: [], steps: [{ kind: 'screenshot' }] }, `http://127.0.0.1:${silent.address().port}/`);
    const took = Date.now() - t0;
    assert.ok(out.ok, out.e);
    assert.equal(out.r.verdict, 'never_connected');
    assert.equal(out.r.step_results[0].error, 'not reached');
    assert.ok(took >= 7800 && took < 20000, `took ${took} ms`);
  });

  test('the smoke story after an apply passes: the run goes on in the page its navigate loads', async () => {
    const story = await driver.executeScript(() => window.__velmarUat.buildSmokeStory({ ops: [{ kind: 'update', path: 'src/App.jsx', content: '' }] }, 'buy button'));
    const out = await runStory(driver, story);
    assert.ok(out.ok, out.e);
    assert.equal(out.r.verdict, 'pass', JSON.stringify(out.r.step_results.map((s) => [s.step.kind, s.success, s.error])));
  });

  test('"/uat" in the chat plays the smoke check against the preview and shows the acceptance card, which offers no second run meanwhile', async () => {
    // Every button the message list shows while the chat's run goes on, however briefly.
    await driver.executeScript(() => {
      window.__uatButtons = [];
      const list = document.querySelector('[data-testid="message-list"]');
      const note = () => {
        for (const h of list.querySelectorAll('[data-testid="card-header"]')) if (/^UAT/.test(h.textContent) && window.__uatButtons.at(-1) !== 'H ' + h.textContent) window.__uatButtons.push('H ' + h.textContent);
        for (const b of list.querySelectorAll('button')) if (/^(Run UAT|Re-run)$/.test(b.textContent)) window.__uatButtons.push(b.textContent + " @ " + (b.closest("[data-card-tone]")?.innerText ?? "").slice(0, 120));
      };
      window.__uatButtonsObserver = new MutationObserver(note);
      window.__uatButtonsObserver.observe(list, { subtree: true, childList: true, characterData: true });
    });
    const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
    await input.click();
    await input.sendKeys('/uat the page renders');
    await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    const header = await waitFor(
      driver,
      () => [...document.querySelectorAll('[data-testid="message-list"] [data-testid="card-header"]')].map((h) => h.textContent).find((t) => /^UAT · (pass|partial|fail|timeout|never connected)/.test(t)),
      90000,
    );
    assert.match(header, /^UAT · pass · 4\/4 steps/);
    const seen = await driver.executeScript(() => {
      window.__uatButtonsObserver.disconnect();
      return window.__uatButtons;
    });
    assert.ok(!seen.some((s) => s.startsWith('Run UAT')), `the card offered a run beside the chat's: ${JSON.stringify(seen)}`);
    assert.ok(await driver.executeScript(() => [...document.querySelectorAll('[data-testid="message-list"] button')].some((b) => b.textContent === 'Re-run')), 'Re-run once the run is over');
    const card = await driver.findElement(By.xpath('//*[@data-testid="message-list"]//*[@data-card-tone="ok"]'));
    await driver.executeScript((el) => el.scrollIntoView({ block: 'center' }), card);
    await screenshot(driver, 'canvas-uat-card.png');
  });

  test('Stop frees the dev server port and returns to the start button', async () => {
    assert.ok(listening(port), 'the dev server listens before Stop');
    await clickButton(driver, 'Stop');
    await waitFor(driver, () => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Start dev server'));
    await eventually(() => !listening(port), 15000);
  });
});
