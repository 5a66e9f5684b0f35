// Opening a new folder greets with one notice at a time (the standards banner first, then the
// others in turn), and no notice covers the chat's input or the editor's text.
import assert from 'node:assert/strict';
import { mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';

// The greeting overlays on screen now: the standards banner and the toasts.
const overlays = (driver) =>
  driver.executeScript(() => {
    const out = [];
    for (const el of document.querySelectorAll('[role="status"]')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const text = el.textContent;
      if (/every agent on every run will follow your conventions|First time in this project\?|Detected your project|Check this project for errors\?/.test(text)) {
        out.push({ text: text.slice(0, 60), box: [r.left, r.top, r.right, r.bottom] });
      }
    }
    return out;
  });

const overlaps = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];

describe('greetings of a new folder', () => {
  let driver;
  let dir;
  let root;

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'velmar-greet-'));
    root = path.join(await realpath(dir));
    // A Vite + React manifest without node_modules: detection and the first look have work to do.
    await writeFile(path.join(root, 'package.json'), JSON.stringify({ name: 'greet', private: true, dependencies: { react: '^18', 'react-dom': '^18' }, devDependencies: { vite: '^5' } }));
    await writeFile(path.join(root, 'tsconfig.json'), '{ "compilerOptions": { "strict": true } }\n');
    await writeFile(path.join(root, 'index.ts'), 'export const x: number = 1;\n');
    driver = await launch();
    assert.equal(await openFolderInPage(driver, root, { tourOffer: true }), null);
  });

  after(async () => {
    await quit(driver);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('one notice at a time, each after the one before is answered, none over the chat input or the editor', async () => {
    const seen = [];
    let shots = 0;
    for (let round = 0; round < 8; round++) {
      // Watch a while: a second notice would come up beside the first within this time.
      let current = [];
      for (const until = Date.now() + 2500; Date.now() < until; ) {
        current = await overlays(driver);
        assert.ok(current.length <= 1, `more than one notice at once: ${JSON.stringify(current)}`);
        await new Promise((r) => setTimeout(r, 150));
      }
      if (current.length === 0) break;
      const [notice] = current;
      seen.push(notice.text);
      const keepOff = await driver.executeScript(() =>
        ['[aria-label="Chat input"]', '[data-testid="code-editor"] .view-lines']
          .map((s) => document.querySelector(s)?.getBoundingClientRect())
          .filter(Boolean)
          .map((r) => [r.left, r.top, r.right, r.bottom]),
      );
      for (const box of keepOff) assert.ok(!overlaps(notice.box, box), `${notice.text} covers ${JSON.stringify(box)}`);
      await screenshot(driver, `greeting-${++shots}.png`);
      // Answered as a user who is not interested: "Not now" or the notice's own dismiss button.
      const answered = await driver.executeScript(() => {
        for (const el of document.querySelectorAll('[role="status"]')) {
          const b = [...el.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Not now' || x.getAttribute('aria-label') === 'Dismiss');
          if (b) {
            b.click();
            return true;
          }
        }
        return false;
      });
      assert.ok(answered, `no way to answer ${notice.text}`);
    }
    assert.ok(seen.length >= 2, `the folder greeted with ${JSON.stringify(seen)}`);
    assert.match(seen[0], /^Make Velmar follow your team's rules/, 'the standards banner comes first');
    assert.equal(new Set(seen).size, seen.length, `a notice came twice: ${JSON.stringify(seen)}`);
  });
});
