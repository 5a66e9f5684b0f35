// A large open folder changed on disk while the user is scrolled into its later pages: every
// entry that is still there stays in the tree throughout the watcher's refresh, and the entry at
// the top of the tree stays at the top while files come and go above it.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { mkdtemp, realpath, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, openFolderInPage, quit, waitFor } from '../lib/app.mjs';

const COUNT = 30000;
const entry = (i) => `entry${String(i).padStart(5, '0')}.txt`;

describe('explorer refresh of a large open folder', () => {
  let driver;
  let dir;
  let root;
  let many;

  before(async () => {
    dir = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-explorer-refresh-')));
    root = path.join(dir, 'project');
    many = path.join(root, 'many');
    mkdirSync(many, { recursive: true });
    writeFileSync(path.join(root, 'README.md'), '# project\n');
    for (let i = 0; i < COUNT; i++) writeFileSync(path.join(many, entry(i)), '');
    driver = await launch();
    await openFolderInPage(driver, root, { returning: true });
    await driver.executeScript((p) => {
      const ws = window.__velmarAutomation.workspace.getState();
      ws.toggleExpanded(p, true);
    }, many);
    await waitFor(
      driver,
      new Function(`const t = window.__velmarAutomation.workspace.getState().tree;
        return t.children.find((c) => c.path === ${JSON.stringify(many)})?.children?.length === ${COUNT}`),
      60000,
    );
  });

  after(async () => {
    await quit(driver);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  // Puts `top` at the top of the tree, then samples the tree on every store change and every
  // frame: how many entries the folder holds, whether the watched entries are in it, and which
  // row is at the top of the viewport.
  async function startSampling(top, watched) {
    await driver.executeScript(
      (top, watched) => {
        const tree = document.querySelector('[role="tree"]');
        const topRow = () => {
          const edge = tree.getBoundingClientRect().top;
          for (const b of tree.querySelectorAll('button[data-path]')) {
            const r = b.getBoundingClientRect();
            if (r.bottom > edge + 1) return b.dataset.path;
          }
          return null;
        };
        window.__samples = [];
        const store = window.__velmarAutomation.workspace;
        const folder = () => store.getState().tree?.children?.find((c) => c.path === watched.folder);
        const sample = (why) => {
          const node = folder();
          const names = new Set((node?.children ?? []).map((c) => c.name));
          window.__samples.push({
            why,
            count: node?.children?.length ?? 0,
            missing: watched.names.filter((n) => !names.has(n)),
            top: why === 'frame' ? topRow() : null,
          });
        };
        window.__stopSampling = store.subscribe(() => sample('store'));
        let on = true;
        const frame = () => {
          if (!on) return;
          sample('frame');
          requestAnimationFrame(frame);
        };
        const stopStore = window.__stopSampling;
        window.__stopSampling = () => {
          on = false;
          stopStore();
        };
        // Scrolled as a user would, until the row is at the top, then left there.
        const goTo = () => {
          const b = tree.querySelector(`button[data-path="${top}"]`);
          if (b && Math.abs(b.getBoundingClientRect().top - tree.getBoundingClientRect().top) < 1) {
            requestAnimationFrame(frame);
            return;
          }
          // Not drawn yet: near enough by its number, then exactly by its row.
          if (b) tree.scrollTop += b.getBoundingClientRect().top - tree.getBoundingClientRect().top;
          else tree.scrollTop = (Number(top.match(/(\d+)\.txt$/)[1]) + 2) * 22;
          requestAnimationFrame(goTo);
        };
        goTo();
      },
      top,
      watched,
    );
    await waitFor(driver, () => window.__samples.some((s) => s.why === 'frame'), 10000);
    return {
      stop: () =>
        driver.executeScript(() => {
          window.__stopSampling();
          return window.__samples;
        }),
    };
  }

  test('files added and removed above the viewport: no entry leaves, the top entry stays at the top', async () => {
    const top = path.join(many, entry(20000));
    const late = [entry(20000), entry(25000), entry(COUNT - 1)];
    const sampling = await startSampling(top, { folder: many, names: late });
    const added = ['aaa-1.txt', 'aaa-2.txt', 'aaa-3.txt', `${entry(10000)}.new`];
    for (const f of added) writeFileSync(path.join(many, f), '');
    unlinkSync(path.join(many, entry(5)));
    const expected = COUNT + added.length - 1;
    await waitFor(
      driver,
      new Function(`const t = window.__velmarAutomation.workspace.getState().tree;
        const c = t.children.find((c) => c.path === ${JSON.stringify(many)}).children;
        return c.length === ${expected} && c[0].name === 'aaa-1.txt'`),
      30000,
    );
    // Later pages of the watcher's listing, had any been left to arrive after the first.
    await new Promise((r) => setTimeout(r, 1500));
    const samples = await sampling.stop();
    const frames = samples.filter((s) => s.why === 'frame');
    assert.ok(frames.length > 10, `sampled ${frames.length} frames`);
    assert.deepEqual(
      samples.filter((s) => s.missing.length).slice(0, 3),
      [],
      'the later entries stay in the tree throughout',
    );
    assert.ok(Math.min(...samples.map((s) => s.count)) >= COUNT - 1);
    assert.deepEqual([...new Set(frames.map((f) => f.top))], [top]);
  });

  test('the open folder removed from disk leaves the tree, which stays usable', async () => {
    const sampling = await startSampling(path.join(many, entry(COUNT - 40)), { folder: many, names: [] });
    rmSync(many, { recursive: true, force: true });
    await waitFor(
      driver,
      new Function(`return !window.__velmarAutomation.workspace.getState().tree.children.some((c) => c.path === ${JSON.stringify(many)})`),
      30000,
    );
    await sampling.stop();
    await waitFor(driver, new Function(`return !!document.querySelector('[role="tree"] button[data-path="${path.join(root, 'README.md')}"]')`));
  });
});
