// The Architect in the real window: the stack and schema canvases, their document on disk, the
// clipboard and the system browser.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, readdir, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';

import { closeFolderInPage, launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';
import { requireTools } from '../lib/tools.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Where an element's centre is on the page: WebKitWebDriver refuses element origins for SVG
// parts and for cards under React Flow's transformed layers, but takes page coordinates.
async function centre(driver, selector) {
  const r = await driver.executeScript((sel) => {
    const box = document.querySelector(sel)?.getBoundingClientRect();
    return box ? [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] : null;
  }, selector);
  if (!r) throw new Error(`no element ${selector}`);
  return { x: r[0], y: r[1] };
}

async function eventually(check, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check().catch(() => null);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${check}`);
    await pause(100);
  }
}

// The system browser is whatever GIO launches for https: a recording stand-in under the test HOME.
async function installBrowserStub(record) {
  const data = process.env.XDG_DATA_HOME;
  const config = process.env.XDG_CONFIG_HOME;
  const stub = path.join(data, 'record-url.sh');
  await mkdir(path.join(data, 'applications'), { recursive: true });
  await writeFile(stub, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`);
  await chmod(stub, 0o755);
  await writeFile(
    path.join(data, 'applications', 'velmar-record-url.desktop'),
    `[Desktop Entry]\nType=Application\nName=Record URL\nExec=${stub} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  await writeFile(
    path.join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=velmar-record-url.desktop\nx-scheme-handler/https=velmar-record-url.desktop\n',
  );
}

describe('architect', () => {
  let driver;
  let ws;
  const record = path.join(tmpdir(), `velmar-urls-${process.pid}.txt`);
  const file = () => path.join(ws, '.velmar', 'architect.json');
  const onDisk = async () => JSON.parse(await readFile(file(), 'utf8'));
  const doc = () => driver.executeScript(() => window.__velmarArchitect.store.getState().doc);
  const text = () => driver.executeScript(() => document.querySelector('[data-testid="architect-view"]')?.innerText ?? '');
  const status = () => driver.executeScript(() => document.querySelector('[data-testid="architect-status"]')?.textContent ?? '');

  before(async () => {
    await installBrowserStub(record);
    driver = await launch();
    ws = await mkdtemp(path.join(tmpdir(), 'velmar-architect-'));
    await openFolderInPage(driver, ws);
    await driver.findElement(By.css('nav[aria-label="Views"] [aria-label="Architect"]')).click();
    await waitFor(driver, () => !!window.__velmarArchitect && !window.__velmarArchitect.store.getState().loading);
  });

  after(async () => {
    await quit(driver);
    if (ws) await rm(ws, { recursive: true, force: true });
    await rm(record, { force: true });
  });

  test('a workspace without a document opens on the stack tab, not saved yet', async (t) => {
    await waitFor(driver, () => document.body.innerText.includes('Design your stack'));
    assert.equal(await status(), 'Not saved yet');
    await screenshot(driver, 'architect-stack-empty.png');
  });

  test('palette search "postgres" shows database, orm and hosting with their matches', async (t) => {
    const search = await driver.findElement(By.css('input[placeholder="Search tiles…"]'));
    await search.sendKeys('postgres');
    const shown = await driver.executeScript(() =>
      [...document.querySelectorAll('[data-testid="palette-category"]')].map((el) => [
        el.dataset.category,
        el.querySelector('[data-testid="palette-count"]').textContent,
        [...el.querySelectorAll('[data-tile]')].map((x) => x.textContent.replace(/\+$/, '')),
      ]),
    );
    assert.deepEqual(shown, [
      ['database', '3', ['Postgres', 'Supabase', 'Neon']],
      ['orm', '1', ['Prisma']],
      ['hosting', '1', ['Render']],
    ]);
    await screenshot(driver, 'architect-palette-search.png');
  });

  test('a tile dragged from the palette and dropped at (103, 57) lands at (96, 64) and is saved', async (t) => {
    const carried = await driver.executeScript(() => {
      const entry = document.querySelector('[data-tile="postgres"]');
      const dt = new DataTransfer();
      entry.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: dt }));
      const canvas = document.querySelector('[data-testid="stack-canvas"]');
      const viewport = canvas.querySelector('.react-flow__viewport');
      const m = new DOMMatrix(getComputedStyle(viewport).transform);
      const pane = canvas.querySelector('.react-flow').getBoundingClientRect();
      const x = pane.left + m.e + 103 * m.a;
      const y = pane.top + m.f + 57 * m.d;
      const target = document.elementFromPoint(x, y);
      const init = { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: dt };
      const over = new DragEvent('dragover', init);
      target.dispatchEvent(over);
      target.dispatchEvent(new DragEvent('drop', init));
      return { data: dt.getData('application/velmar-stack-tile'), accepted: over.defaultPrevented };
    });
    assert.deepEqual(carried, { data: 'postgres', accepted: true });
    const placed = (await doc()).stack.at(-1);
    assert.equal(placed.tileId, 'postgres');
    assert.deepEqual(placed.position, { x: 96, y: 64 });
    assert.match(placed.id, /^sn_[A-Za-z0-9_-]{8}$/);
    const saved = await eventually(async () => (await onDisk()).stack);
    assert.deepEqual(saved, [placed]);
    await waitFor(driver, () => document.querySelector('[data-testid="architect-status"]')?.textContent.startsWith('Saved '));
  });

  test('"docs ↗" on a tile card opens the vendor page in the system browser', async (t) => {
    await driver.actions().move(await centre(driver, '[data-testid="stack-tile"]')).perform();
    await waitFor(driver, () => [...document.querySelectorAll('a')].some((a) => a.textContent === 'docs ↗' && a.offsetParent !== null));
    const link = await driver.findElement(By.linkText('docs ↗'));
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
    await driver.actions().move(await centre(driver, '[data-testid="stack-tile"] a')).click().perform();
    const opened = await eventually(async () => (await readFile(record, 'utf8')).trim());
    assert.equal(opened, 'https://www.postgresql.org/docs/');
    assert.equal((await driver.getAllWindowHandles()).length, 1);
  });

  test('schema canvas: add entities, connect them, three clicks cycle the kind back, a drag snaps to 16', async (t) => {
    await driver.findElement(By.xpath('//button[@role="tab" and text()="Schema"]')).click();
    await waitFor(driver, () => document.body.innerText.includes('No entities yet'));
    const addEntity = await driver.findElement(By.xpath('//button[normalize-space()="Add Entity"]'));
    await addEntity.click();
    await addEntity.click();
    const [a, b] = (await doc()).schema;
    assert.equal(a.name, 'NewEntity');
    assert.deepEqual(a.fields.map((f) => [f.name, f.type, f.primary, f.nullable]), [['id', 'uuid', true, false]]);
    // Side by side around the middle of whatever the viewport shows, so the handles can be reached.
    const left = await driver.executeScript(
      (ids) => {
        const canvas = document.querySelector('[data-testid="schema-canvas"]');
        const m = new DOMMatrix(getComputedStyle(canvas.querySelector('.react-flow__viewport')).transform);
        const pane = canvas.querySelector('.react-flow').getBoundingClientRect();
        const x = Math.round((pane.left + pane.width / 2 - pane.left - m.e) / m.a) - 320;
        const y = Math.round((pane.top + pane.height / 2 - pane.top - m.f) / m.d) - 40;
        const s = window.__velmarArchitect.store.getState();
        const list = s.doc.schema;
        s.upsertSchemaEntity({ ...list.find((e) => e.id === ids[0]), name: 'A', position: { x, y } });
        s.upsertSchemaEntity({ ...list.find((e) => e.id === ids[1]), name: 'B', position: { x: x + 400, y } });
        return `translate(${x + 400}px, ${y}px)`;
      },
      [a.id, b.id],
    );
    await waitFor(
      driver,
      new Function(`return document.querySelector('.react-flow__node[data-id="${b.id}"]')?.style.transform.includes('${left}');`),
    );
    await pause(200);
    const source = await centre(driver, `.react-flow__node[data-id="${a.id}"] .react-flow__handle.source`);
    const target = await centre(driver, `.react-flow__node[data-id="${b.id}"] .react-flow__handle.target`);
    await driver
      .actions()
      .move(source)
      .press()
      .move({ x: source.x + 40, y: source.y + 10 })
      .move({ x: target.x - 2, y: target.y })
      .move(target)
      .release()
      .perform();
    const rel = await eventually(async () => (await doc()).schemaEdges[0]);
    assert.deepEqual([rel.source, rel.target, rel.kind], [a.id, b.id, 'one_to_many']);
    const label = await driver.findElement(By.css(`.react-flow__edge[data-id="${rel.id}"] .react-flow__edge-text`));
    assert.equal(await label.getText(), '1:N');
    const kinds = [];
    for (let i = 0; i < 3; i++) {
      await driver.actions().move(await centre(driver, `.react-flow__edge[data-id="${rel.id}"] .react-flow__edge-text`)).click().perform();
      kinds.push((await doc()).schemaEdges.at(-1).kind);
    }
    assert.deepEqual(kinds, ['many_to_many', 'one_to_one', 'one_to_many']);
    await waitFor(
      driver,
      new Function(`return document.querySelector('.react-flow__edge[data-id="${rel.id}"] .react-flow__edge-text')?.textContent === '1:N';`),
    );
    await screenshot(driver, 'architect-schema-connected.png');

    const grip = await centre(driver, `.react-flow__node[data-id="${a.id}"] [aria-label="Drag handle"]`);
    const before = (await doc()).schema.find((e) => e.id === a.id).position;
    await driver
      .actions()
      .move(grip)
      .press()
      .move({ x: grip.x + 20, y: grip.y + 10 })
      .move({ x: grip.x + 37, y: grip.y + 23 })
      .release()
      .perform();
    const moved = await eventually(async () => {
      const list = (await doc()).schema;
      const e = list.at(-1);
      return e.id === a.id && (e.position.x !== before.x || e.position.y !== before.y) ? e : null;
    });
    assert.equal(moved.position.x % 16, 0);
    assert.equal(moved.position.y % 16, 0);
  });

  test('Auto Layout puts connected entities in a column and the rest beside', async (t) => {
    await driver.executeScript(() => {
      const s = window.__velmarArchitect.store.getState();
      for (const e of [...s.doc.schema]) window.__velmarArchitect.store.getState().removeSchemaEntity(e.id);
      const make = (name) => ({ id: `ent_${name}`, name, fields: [{ id: `fld_${name}`, name: 'id', type: 'uuid', nullable: false, primary: true, unique: true }], position: { x: 0, y: 0 } });
      ['A', 'B', 'C', 'D'].forEach((n) => window.__velmarArchitect.store.getState().upsertSchemaEntity(make(n)));
      window.__velmarArchitect.store.getState().upsertSchemaRelationship({ id: 'rel_ab', source: 'ent_A', target: 'ent_B', kind: 'one_to_many' });
      window.__velmarArchitect.store.getState().upsertSchemaRelationship({ id: 'rel_bc', source: 'ent_B', target: 'ent_C', kind: 'one_to_many' });
    });
    await driver.findElement(By.xpath('//button[normalize-space()="Auto Layout"]')).click();
    const positions = await eventually(async () => {
      const d = await doc();
      return Object.fromEntries(d.schema.map((e) => [e.name, [e.position.x, e.position.y]]));
    });
    assert.deepEqual(positions, { A: [80, 340], B: [80, 140], C: [80, 540], D: [400, 140] });
    assert.deepEqual((await doc()).schema.map((e) => e.name), ['A', 'B', 'C', 'D']);
    await waitFor(driver, () => document.body.innerText.includes('Auto-layout applied'));
    await pause(400);
    await screenshot(driver, 'architect-schema-layout.png');
  });

  test('"Copy as SQL" reaches the X clipboard', async (t) => {
    requireTools('xclip');
    await driver.findElement(By.xpath('//button[normalize-space()="Copy as SQL"]')).click();
    await waitFor(driver, () => document.body.innerText.includes('Copied as SQL'));
    const clip = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
    assert.equal(clip.status, 0, clip.stderr);
    assert.match(clip.stdout, /^-- Generated by Velmar Architect\n/);
    // A 1:N drawn from A to B: one A, many Bs, so B holds the key.
    assert.match(clip.stdout, /CREATE TABLE "a" \(\n {2}"id" UUID PRIMARY KEY DEFAULT gen_random_uuid\(\)\n\);/);
    assert.match(clip.stdout, /CREATE TABLE "b" \(\n {2}"id" UUID PRIMARY KEY DEFAULT gen_random_uuid\(\),\n {2}"a_id" UUID REFERENCES "a"\("id"\)\n\);/);
  });

  test('the import question is answered through WebDriver: cancel keeps the schema, accept replaces it', async (t) => {
    // Detection and seeding belong to the project-knowledge feature; stand-ins register here as it would.
    await driver.executeScript((target) => {
      const services = window.__velmarArchitect.services;
      services.detectWorkspaceSchema = async () => ({
        source: 'prisma/schema.prisma',
        schema: { entities: [{ id: 'ent_imp', name: 'Imported', fields: [], position: { x: 0, y: 0 } }], relationships: [] },
      });
      services.seedArchitectSchema = async (schema) => {
        const seeded = { version: 1, stack: [], stackEdges: [], schema: schema.entities, schemaEdges: schema.relationships, notes: '', updatedAt: 1 };
        await window.__VELMAR__.invoke('write_file_atomic', { path: target, contents: JSON.stringify(seeded, null, 2) });
        return { kind: 'applied', addedEntityCount: 1, addedRelationshipCount: 0 };
      };
    }, file());
    await driver.findElement(By.xpath('//button[@role="tab" and text()="Stack"]')).click();
    await driver.findElement(By.xpath('//button[@role="tab" and text()="Schema"]')).click();
    const names = async () => (await doc()).schema.map((e) => e.name);
    const question = 'Replace the current schema with 1 entities from prisma/schema.prisma?\n\nYour current entities and relationships will be removed.';
    const importButton = () => driver.findElement(By.xpath('//button[normalize-space()="Import from workspace"]'));

    await importButton().click();
    let alert = await driver.wait(until.alertIsPresent(), 5000);
    assert.equal(await alert.getText(), question);
    await alert.dismiss();
    await pause(300);
    assert.deepEqual(await names(), ['A', 'B', 'C', 'D']);

    await importButton().click();
    alert = await driver.wait(until.alertIsPresent(), 5000);
    await alert.accept();
    await eventually(async () => JSON.stringify(await names()) === '["Imported"]');
    await waitFor(driver, () => document.body.innerText.includes('Imported schema from prisma/schema.prisma'));
    assert.match(await driver.executeScript(() => document.body.innerText), /1 entity, 0 relationships\./);
  });

  test('notes say "Saving…" until the save, then "Saved just now", and the file holds them', async (t) => {
    await driver.findElement(By.xpath('//button[@role="tab" and text()="Notes"]')).click();
    const area = await driver.findElement(By.css('textarea[aria-label="Architecture notes"]'));
    await area.sendKeys('Postgres only.');
    assert.equal(await status(), 'Saving…');
    await waitFor(driver, () => document.querySelector('[data-testid="architect-status"]')?.textContent === 'Saved just now');
    assert.equal((await onDisk()).notes, 'Postgres only.');
    await screenshot(driver, 'architect-notes.png');
  });

  test('an edit and a switch to another view at once: the edit is on disk', async (t) => {
    const area = await driver.findElement(By.css('textarea[aria-label="Architecture notes"]'));
    await area.sendKeys(' No Mongo.');
    await driver.findElement(By.css('nav[aria-label="Views"] [aria-label="Explorer"]')).click();
    const notes = await eventually(async () => ((await onDisk()).notes === 'Postgres only. No Mongo.' ? 'ok' : null), 5000);
    assert.equal(notes, 'ok');
    await driver.findElement(By.css('nav[aria-label="Views"] [aria-label="Architect"]')).click();
    await waitFor(driver, () => !!document.querySelector('[data-testid="architect-view"]'));
  });

  test('closing the workspace shows "Open a folder first"', async (t) => {
    await closeFolderInPage(driver);
    await waitFor(driver, () => document.body.innerText.includes('Open a folder first'));
    assert.match(await text(), /The architect doc is stored at \.velmar\/architect\.json inside your project\./);
    await screenshot(driver, 'architect-no-folder.png');
  });
  test('"Generate Files" as SQL posts a patch card; applied, PostgreSQL loads the file; targets outside the folder are refused', async (t) => {
    const pg = '/usr/lib/postgresql/15/bin';
    requireTools(`${pg}/initdb`);
    // The previous test closed the folder. Checkpoints need a repository.
    execFileSync('git', ['init', '-q'], { cwd: ws });
    await openFolderInPage(driver, ws);
    const generate = async (target) => {
      await driver.findElement(By.css('nav[aria-label="Views"] [aria-label="Architect"]')).click();
      await driver.findElement(By.xpath('//button[@role="tab" and text()="Schema"]')).click();
      await waitFor(driver, () => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Generate Files'));
      await driver.findElement(By.xpath('//button[normalize-space()="Generate Files"]')).click();
      await driver.findElement(By.xpath('//div[@aria-label="Generate schema files"]//button[.//span[text()="SQL migration"]]')).click();
      const input = await driver.findElement(By.css('[aria-label="Generate schema files"] input'));
      await driver.executeScript((el, value) => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        set.call(el, value);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, input, target);
      await driver.findElement(By.xpath('//div[@aria-label="Generate schema files"]//button[normalize-space()="Generate"]')).click();
    };

    await generate('migrations/0001_initial_schema.sql');
    await waitFor(driver, () => document.body.innerText.includes('Architect → SQL migration → migrations/0001_initial_schema.sql'));
    const apply = await driver.wait(until.elementLocated(By.xpath('//button[normalize-space()="Apply patch"]')), 30000);
    await apply.click();
    const sqlFile = path.join(ws, 'migrations', '0001_initial_schema.sql');
    await eventually(async () => existsSync(sqlFile), 30000);
    const refs = execFileSync('git', ['for-each-ref', '--format=%(refname)', 'refs/velmar/cp/'], { cwd: ws, encoding: 'utf8' }).trim().split('\n');
    assert.equal(refs.length, 1, 'one checkpoint before the write');
    await screenshot(driver, 'architect-sql-applied.png');

    // A private cluster as the package's postgres user (initdb refuses root), socket only.
    const pgDir = await mkdtemp(path.join(tmpdir(), 'velmar-pg-'));
    const asPostgres = (cmd, args) =>
      process.getuid() === 0 ? execFileSync('runuser', ['-u', 'postgres', '--', cmd, ...args], { encoding: 'utf8' }) : execFileSync(cmd, args, { encoding: 'utf8' });
    try {
      await mkdir(path.join(pgDir, 'sock'));
      if (process.getuid() === 0) execFileSync('chown', ['-R', 'postgres:postgres', pgDir]);
      asPostgres(`${pg}/initdb`, ['-D', path.join(pgDir, 'data'), '-A', 'trust', '-U', 'postgres', '--no-sync', '-E', 'UTF8', '--locale=C']);
      asPostgres(`${pg}/pg_ctl`, ['-D', path.join(pgDir, 'data'), '-l', path.join(pgDir, 'log'), '-w', '-o', `-k ${path.join(pgDir, 'sock')} -c listen_addresses= -F`, 'start']);
      const psql = (...args) => execFileSync('psql', ['-X', '-q', '-h', path.join(pgDir, 'sock'), '-U', 'postgres', '-d', 'postgres', '-v', 'ON_ERROR_STOP=1', ...args], { encoding: 'utf8' });
      psql('-f', sqlFile);
      const tables = psql('-At', '-c', "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' ORDER BY 1").trim().split('\n');
      const created = [...(await readFile(sqlFile, 'utf8')).matchAll(/^CREATE TABLE "([^"]+)"/gm)].map((m) => m[1]).sort();
      assert.equal(created.length, (await doc()).schema.length);
      assert.deepEqual(tables, created);
    } finally {
      if (existsSync(path.join(pgDir, 'data', 'postmaster.pid'))) asPostgres(`${pg}/pg_ctl`, ['-D', path.join(pgDir, 'data'), '-m', 'immediate', '-w', 'stop']);
      await rm(pgDir, { recursive: true, force: true });
    }

    // Outside the folder: by "..", and through a folder linked elsewhere.
    const outside = await mkdtemp(path.join(tmpdir(), 'velmar-outside-'));
    try {
      await symlink(outside, path.join(ws, 'elsewhere'));
      const refusals = () => driver.executeScript(() => document.body.innerText.split('escapes workspace').length - 1);
      for (const target of ['../outside.sql', 'elsewhere/schema.sql']) {
        const before = await refusals();
        const nothing = () => driver.executeScript(() => document.body.innerText.split('nothing to apply').length - 1);
        const none = await nothing();
        await generate(target);
        // The card names the host's refusal before Apply and offers no Apply; nothing is written.
        await eventually(async () => (await refusals()) > before && (await nothing()) > none, 30000);
      }
      assert.deepEqual(await readdir(outside), []);
      assert.equal(existsSync(path.join(path.dirname(ws), 'outside.sql')), false);
    } finally {
      await rm(path.join(ws, 'elsewhere'), { force: true });
      await rm(outside, { recursive: true, force: true });
    }
  });
});
