// The explorer in the real window on folders of 20,000 and 200,000 entries: the time from the
// click that expands the folder to its first rows on screen, the longest wait of a host call made
// from the page meanwhile (the window answering throughout), and scrolling to the last entry.
// Run: bench/run.sh explorer
import { test } from 'node:test';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, quit } from '../e2e/lib/app.mjs';
import { hostSettled, longScripts, machineLine, ms, openFolder, pause, table } from './lib.mjs';

const SIZES = [20_000, 200_000];
const name = (i) => `entry${String(i).padStart(6, '0')}.txt`;

test('explorer', { timeout: 30 * 60 * 1000 }, async () => {
  console.log(machineLine());
  const root = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-bench-explorer-')));
  for (const n of SIZES) {
    const dir = path.join(root, `big${n}`);
    mkdirSync(dir);
    for (let i = 0; i < n; i++) writeFileSync(path.join(dir, name(i)), '');
  }
  const driver = await launch();
  const rows = [['folder', 'first rows on screen', 'longest host call meanwhile', 'scroll to the last entry', 'goal']];
  try {
    await longScripts(driver);
    await driver.executeScript((r) => {
      localStorage.setItem(`velmar:standards-banner-dismissed:${r}`, '1');
      window.__velmarAutomation.settings.getState().markWorkspaceOnboarded(r);
    }, root);
    await openFolder(driver, root);
    const settled = await hostSettled(driver);
    console.log(`# the host's background work after opening the folder took ${ms(settled)}; the figures below start after it`);
    for (const n of SIZES) {
      const dir = path.join(root, `big${n}`);
      const r = await driver.executeAsyncScript(
        (folder, first, last, done) => {
          const q = (p) => document.querySelector(`[role="tree"] button[data-path="${p}"]`);
          // Host calls one after another while the folder opens: the longest is how long the window stood still.
          let longest = 0;
          let probing = true;
          (async () => {
            while (probing) {
              const t = performance.now();
              await window.__VELMAR__.invoke('get_workspace', {});
              longest = Math.max(longest, performance.now() - t);
            }
          })();
          const t0 = performance.now();
          q(folder).click();
          const waitRow = (p, then, before = () => {}) => {
            const check = () => {
              before();
              if (q(p)) requestAnimationFrame(() => then(performance.now()));
              else setTimeout(check, 2);
            };
            check();
          };
          waitRow(first, (shown) => {
            const tree = document.querySelector('[role="tree"]');
            const t1 = performance.now();
            // Held at the end, as a user holding End: a listing that arrives by pages grows below.
            const toEnd = () => {
              tree.scrollTop = tree.scrollHeight;
            };
            waitRow(last, (end) => {
              probing = false;
              done({ first: shown - t0, longest, scroll: end - t1 });
            }, toEnd);
          });
        },
        dir,
        path.join(dir, name(0)),
        path.join(dir, name(n - 1)),
      );
      rows.push([`${n.toLocaleString('en')} entries`, ms(r.first), ms(r.longest), ms(r.scroll), 'first rows <= 300 ms, scroll <= 1 s']);
      // Closed again, so the next folder's rows are not below 200,000 others.
      await driver.executeScript((p) => window.__velmarAutomation.workspace.getState().toggleExpanded(p, false), dir);
      await pause(1000);
      await hostSettled(driver);
    }
    console.log(table(rows));
  } finally {
    await quit(driver);
    rmSync(root, { recursive: true, force: true });
  }
});
