// The canvas tab in the real window on the committed Vite projects (React 19 as the template
// gives it, and its React 18.3 copy): the detected dev command started from the pane, the page
// framed, Edit UI picks that name the element's own JSX line, the hand-over to the Composer, Stop.
import assert from 'node:assert/strict';
import { cp, mkdir, mkdtemp, readdir, readFile, realpath, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { invoke, launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';
import { eventually, freePort, listening, pickInCanvas, startCanvas } from '../lib/canvas.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const FIXTURES = [
  { name: 'react19-app', react: /^19\./ },
  { name: 'react18-app', react: /^18\.3\./ },
];

// Elements of the template's App.tsx, found in the page and in the source by their own text:
// the heading's opening tag is on one line, the counter button's spans four.
const PICKS = [
  { what: 'the heading', css: '#center h1', tag: '<h1>' },
  { what: 'the counter button', css: 'button.counter', tag: '<button' },
];


const buttonXPath = (text) => By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`);

/** Where the opening tag that starts with `tag` is written: 1-based line and column of its "<". */
function sourceOf(text, tag) {
  const lines = text.split('\n');
  const hits = lines.flatMap((l, i) => (l.trimStart().startsWith(tag) ? [i] : []));
  assert.equal(hits.length, 1, `one ${tag} in the source`);
  return { line: hits[0] + 1, col: lines[hits[0]].indexOf('<') + 1 };
}

/**
 * The fixture copied to a temp folder, with a node_modules of its own whose entries link to the
 * committed install (Vite writes its cache there, not into the committed folder), and its dev
 * script given a free port as a user would, so that parallel runs do not meet on 5173.
 */
async function copyFixture(name) {
  const from = path.join(repo, 'test/fixtures', name);
  const root = await realpath(await mkdtemp(path.join(tmpdir(), `velmar-${name}-`)));
  await cp(from, root, { recursive: true, filter: (src) => path.relative(from, src).split(path.sep)[0] !== 'node_modules' });
  await mkdir(path.join(root, 'node_modules'));
  for (const entry of await readdir(path.join(from, 'node_modules'))) {
    if (entry === '.vite') continue;
    await symlink(path.join(from, 'node_modules', entry), path.join(root, 'node_modules', entry));
  }
  const port = await freePort();
  const pkg = JSON.parse(await readFile(path.join(root, 'package.json'), 'utf8'));
  assert.equal(pkg.scripts.dev, 'vite');
  pkg.scripts.dev = `vite --port ${port} --strictPort`;
  await writeFile(path.join(root, 'package.json'), `${JSON.stringify(pkg, null, 2)}\n`);
  return { root, port };
}

describe('canvas tab on the committed Vite projects', () => {
  let driver;

  before(async () => {
    driver = await launch();
  });

  after(async () => {
    await quit(driver);
  });

  for (const fx of FIXTURES) {
    describe(fx.name, () => {
      let root;
      let port;
      let appSource;

      before(async () => {
        ({ root, port } = await copyFixture(fx.name));
        appSource = await readFile(path.join(root, 'src/App.tsx'), 'utf8');
        await openFolderInPage(driver, root, { returning: true });
      });

      after(async () => {
        if (root) await rm(root, { recursive: true, force: true });
      });

      test('the copy runs the committed install: its React and the plugin behind the file: link', async () => {
        const react = JSON.parse(await readFile(path.join(root, 'node_modules/react/package.json'), 'utf8'));
        assert.match(react.version, fx.react);
        assert.equal(await realpath(path.join(root, 'node_modules/velmar-canvas-vite')), await realpath(path.join(repo, 'packages/velmar-canvas-vite')));
        const detected = (await invoke(driver, 'preview_detect', {})).value;
        assert.deepEqual([detected?.name, detected?.dev_command], ['vite', 'npm run dev']);
      });

      test('Start dev server frames the page, which React drives', async () => {
        const src = await startCanvas(driver, { onFailure: () => screenshot(driver, `fixture-${fx.name}-start-failed.png`) });
        const u = new URL(src);
        assert.equal(u.port, String(port));
        assert.equal(u.searchParams.get('velmar'), '1');
        const frame = await driver.findElement(By.css('iframe[title="canvas"]'));
        await driver.switchTo().frame(frame);
        try {
          assert.equal(await driver.executeScript(() => document.title), fx.name);
          const counter = await eventually(() => driver.findElement(By.css('button.counter')), 30000);
          assert.equal(await counter.getText(), 'Count is 0');
          await counter.click();
          await eventually(async () => (await counter.getText()) === 'Count is 1', 10000);
        } finally {
          await driver.switchTo().defaultContent();
        }
        await screenshot(driver, `fixture-${fx.name}-frame.png`);
      });

      for (const pick of PICKS) {
        test(`Edit UI on ${pick.what}: the dialog names its opening tag's line in the copy`, async () => {
          const want = sourceOf(appSource, pick.tag);
          const toggle = await driver.findElement(buttonXPath('Edit UI'));
          assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
          await toggle.click();
          await eventually(async () => (await toggle.getAttribute('aria-pressed')) === 'true');
          await pickInCanvas(driver, pick.css).catch(async (e) => {
            await screenshot(driver, `fixture-${fx.name}-pick-failed.png`);
            throw e;
          });
          const sourceButton = await driver.findElement(By.css('[role="dialog"] [title="Open this file in the editor"]'));
          assert.equal(await sourceButton.getText(), `…/src/App.tsx: ${want.line}:${want.col}`);
          await screenshot(driver, `fixture-${fx.name}-dialog-${pick.tag.replace(/\W/g, '')}.png`);
          // The whole path is the copy's file: the editor opens it from the workspace.
          await sourceButton.click();
          const file = path.join(root, 'src/App.tsx');
          const tab = await eventually(async () => {
            const t = await driver.executeScript(() => {
              const s = window.__velmarAutomation.editorTabs.getState();
              return { active: s.activePath, content: s.tabs.find((x) => x.path === s.activePath)?.content };
            });
            return typeof t.content === 'string' && t;
          }, 10000);
          assert.deepEqual(tab, { active: file, content: appSource });
          await driver.findElement(By.css('[role="dialog"] [title="Close (esc)"]')).click();
          await waitFor(driver, () => !document.querySelector('[role="dialog"][aria-label="Edit UI"]'));
          assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
        });
      }

      test('a described change hands the counter button to the Composer as a ui_element scope at its line', async () => {
        const want = sourceOf(appSource, '<button');
        const toggle = await driver.findElement(buttonXPath('Edit UI'));
        assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
        await toggle.click();
        await eventually(async () => (await toggle.getAttribute('aria-pressed')) === 'true');
        await pickInCanvas(driver, 'button.counter');
        const selector = await driver.findElement(By.css('[role="dialog"] code')).getText();
        const request = 'make the counter feel premium';
        await driver.findElement(By.css('[role="dialog"] textarea[aria-label="What should change?"]')).sendKeys(request);
        await driver.findElement(By.xpath('//*[@role="dialog"]//button[starts-with(normalize-space(), "Apply edit")]')).click();
        const intent = await waitFor(driver, () => document.querySelector('[data-testid="composer-backdrop"] textarea')?.value);
        assert.equal(intent, request);
        const scope = await driver.findElement(By.css('[data-testid="composer-scope"]')).getText();
        assert.match(scope, new RegExp(`App\\.tsx:${want.line} ${selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
        assert.equal(await driver.executeScript(() => !!document.querySelector('[role="dialog"][aria-label="Edit UI"]')), false);
        await screenshot(driver, `fixture-${fx.name}-composer.png`);
        await driver.executeScript(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
        await waitFor(driver, () => !document.querySelector('[data-testid="composer-backdrop"]'));
      });

      test('Stop frees the dev server port', async () => {
        assert.ok(listening(port), 'the dev server listens before Stop');
        await driver.findElement(buttonXPath('Stop')).click();
        await waitFor(driver, () => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Start dev server'));
        await eventually(() => !listening(port), 15000);
      });
    });
  }
});
