// Genesis in the real window: a 250-word master prompt from the activity bar, nine agents against
// the fake provider's role scripts (stage 2 held at a barrier until all four are open), the save
// checked with jq and cmark, a cancel confirmed through WebDriver's alert commands, and a .velmar
// that links outside the workspace.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, readdir, realpath, rm, symlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';

import { startFakeProvider } from '../../test/fake-provider/server.mjs';
import { launch, openFolderInPage, pointProvidersAtFake, quit, screenshot, waitFor } from '../lib/app.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const genesisDir = path.join(here, '../../src/genesis');
const fixture = JSON.parse(await readFile(path.join(genesisDir, 'genesisFixture.json'), 'utf8'));
const ROLES = ['planner', 'implementer', 'reviewer', 'security', 'qa', 'auditor', 'verifier', 'debugger', 'explainer'];
const STAGE2 = ['security', 'qa', 'auditor', 'verifier'];
const KEYS = { anthropic: `sk-ant-e2e-${'a'.repeat(32)}`, openai: `sk-e2e-${'o'.repeat(32)}` };
const CANCEL_QUESTION = 'Cancel the Genesis run? Any agents in flight will stop and partial work will be lost.';
const START_OVER_QUESTION = 'Discard everything and start over with a new master prompt?';

const script = (fake, overrides = {}) =>
  fake.scriptRoles(
    Object.fromEntries(ROLES.map((r) => [`genesis:${r}`, overrides[r] ?? { text: fixture.outputs[r], chunk: 24, delayMs: 8 }])),
  );

const modalStatus = (driver) => driver.executeScript(() => document.querySelector('[role="dialog"][aria-label="Genesis"]')?.dataset.status ?? null);
const click = async (driver, text) => {
  const button = await driver.wait(until.elementLocated(By.xpath(`//div[@role="dialog"]//button[normalize-space(.)=${JSON.stringify(text)}]`)), 10000);
  await button.click();
};
// WebKitWebDriver drops a "\n" inside typed text; the Enter key makes the line break.
const typeText = (element, text) => element.sendKeys(...text.split('\n').flatMap((line, i) => (i ? [Key.ENTER, line] : [line])));
const normalise = (text) => text.replace(/_Generated \d{4}-\d\d-\d\d /g, '_Generated <date> ');

describe('Genesis', () => {
  let driver;
  let fake;
  let dir;
  let root;

  before(async () => {
    dir = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-genesis-')));
    root = path.join(dir, 'shop');
    await mkdir(root, { recursive: true });
    await writeFile(path.join(root, 'README.md'), '# Tally\n');
    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 30000 });
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
    await openFolderInPage(driver, root, { returning: true });
    await pointProvidersAtFake(driver, KEYS, fake);
  });

  after(async () => {
    await quit(driver);
    await fake?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('a 250-word prompt from the activity bar: nine agents, "100% complete", and the three files saved', async (t) => {
    script(fake);
    // A client that opened stage 2 one by one would be answered 500 at the barrier.
    fake.holdUntilOpen({ roles: STAGE2.map((r) => `genesis:${r}`), count: 4, timeoutMs: 20000 });
    await driver.findElement(By.css('button[aria-label^="Genesis — "]')).click();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Genesis"]')?.dataset.status === 'input');
    const area = await driver.findElement(By.css('textarea[aria-label="Master prompt"]'));
    await typeText(area, fixture.masterPrompt);
    assert.equal(await area.getAttribute('value'), fixture.masterPrompt);
    assert.equal(await driver.findElement(By.css('[data-testid="genesis-word-count"]')).getText(), '250 words · ~1-min read for the agents');
    await screenshot(driver, 'genesis-input.png');
    // The last frame of the run view lasts one render: a watcher keeps every progress text it showed.
    await driver.executeScript(() => {
      window.__genesisProgress = new Set();
      new MutationObserver(() => {
        const p = document.querySelector('[data-testid="genesis-progress"]');
        if (p) window.__genesisProgress.add(p.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await click(driver, 'Start Genesis pipeline →');
    await waitFor(driver, () => document.querySelector('[data-testid="genesis-row-security"]')?.dataset.status === 'running');
    await screenshot(driver, 'genesis-running.png');
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Genesis"]')?.dataset.status === 'preview', 60000);
    const progress = await driver.executeScript(() => [...window.__genesisProgress]);
    assert.ok(progress.includes('100% complete'), `progress seen: ${progress.join(', ')}`);
    assert.ok(progress.includes('0% complete'));
    assert.deepEqual(fake.unmatched, []);
    // The OpenAI adapter stops reading at the usage chunk, before "[DONE]": a closed stream is no failure here.
    assert.deepEqual(fake.log().map((e) => e.role).sort(), ROLES.map((r) => `genesis:${r}`).sort());
    await screenshot(driver, 'genesis-preview.png');
    await driver.executeScript(() => document.documentElement.classList.add('dark'));
    await click(driver, 'blueprint.md');
    await screenshot(driver, 'genesis-preview-dark.png');
    await driver.executeScript(() => document.documentElement.classList.remove('dark'));

    await click(driver, 'Save all 3 artifacts to .velmar/');
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Genesis"]')?.dataset.status === 'saved');
    await screenshot(driver, 'genesis-saved.png');

    const velmar = path.join(root, '.velmar');
    const backlog = await readFile(path.join(velmar, 'backlog.json'), 'utf8');
    assert.equal(execFileSync('jq', ['--indent', '2', '.', path.join(velmar, 'backlog.json')], { encoding: 'utf8' }), `${backlog}\n`);
    assert.deepEqual(JSON.parse(backlog).epics, JSON.parse(/```json\s*([\s\S]+?)```/.exec(fixture.outputs.planner)[1]).epics);
    const html = execFileSync('cmark', [path.join(velmar, 'blueprint.md')], { encoding: 'utf8' });
    assert.deepEqual(
      [...html.matchAll(/<h2>(.*?)<\/h2>/g)].map((m) => m[1]),
      [
        "What we're building",
        'Architecture verdict',
        'Stack',
        'Stack &amp; Structure (Implementer)',
        'Service boundaries',
        'Compliance + security posture',
        'Security Posture (Security)',
        "What we're NOT doing",
        'Three-month checkpoint',
        'Architectural Risks (Reviewer)',
      ],
    );
    const golden = await readFile(path.join(genesisDir, '__goldens__/genesis.md'), 'utf8');
    assert.equal(normalise(await readFile(path.join(velmar, 'genesis.md'), 'utf8')), golden);
    await click(driver, 'Done');
    assert.equal(await modalStatus(driver), null);
  });

  test('cancel during a stalled stage 2, confirmed through the alert: the modal stays closed and the server saw the closes', async (t) => {
    fake.reset();
    const stall = { text: 'a partial answer that never ends', chunk: 3, stallAfter: 2 };
    script(fake, Object.fromEntries(STAGE2.map((r) => [r, stall])));
    await driver.findElement(By.css('button[aria-label^="Genesis — "]')).click();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Genesis"]')?.dataset.status === 'preview');
    await click(driver, 'Start over');
    let alert = await driver.wait(until.alertIsPresent(), 5000);
    assert.equal(await alert.getText(), START_OVER_QUESTION);
    await alert.accept();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Genesis"]')?.dataset.status === 'input');
    // The prompt's first paragraph, over the 200 characters a run needs: the role scripts answer
    // whatever it says, and typing all 250 words took 12 s of the test.
    await typeText(await driver.findElement(By.css('textarea[aria-label="Master prompt"]')), fixture.masterPrompt.split('\n')[0]);
    await click(driver, 'Start Genesis pipeline →');
    const open = () => fake.log().filter((e) => STAGE2.includes(e.role.replace('genesis:', '')) && e.closedAt === undefined).length;
    for (const deadline = Date.now() + 30000; open() < 4; ) {
      assert.ok(Date.now() < deadline, 'stage 2 never had four connections open');
      await new Promise((r) => setTimeout(r, 50));
    }
    // Declining keeps the run.
    await click(driver, 'Cancel run');
    alert = await driver.wait(until.alertIsPresent(), 5000);
    assert.equal(await alert.getText(), CANCEL_QUESTION);
    await alert.dismiss();
    assert.equal(await modalStatus(driver), 'running');
    await screenshot(driver, 'genesis-stalled.png');
    await click(driver, 'Cancel run');
    alert = await driver.wait(until.alertIsPresent(), 5000);
    await alert.accept();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Genesis"]') === null);
    for (const deadline = Date.now() + 5000; Date.now() < deadline; ) {
      assert.equal(await modalStatus(driver), null, 'the cancelled run brought the modal back');
      await new Promise((r) => setTimeout(r, 250));
    }
    const log = fake.log();
    // All four held streams were cut by the client (stage 1's OpenAI stream may be too, at its usage chunk).
    assert.deepEqual(
      STAGE2.map((r) => log.find((e) => e.role === `genesis:${r}`)?.aborted),
      [true, true, true, true],
    );
    assert.ok(log.every((e) => e.closedAt !== undefined));
    assert.ok(!log.some((e) => e.role === 'genesis:debugger' || e.role === 'genesis:explainer'));
  });

  test('a .velmar that links outside the workspace: the save fails with "escapes workspace" and nothing is written there', async (t) => {
    fake.reset();
    script(fake, Object.fromEntries(ROLES.map((r) => [r, { text: fixture.outputs[r].split('\n')[0] }])));
    await driver.findElement(By.css('button[aria-label^="Genesis — "]')).click();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Genesis"]')?.dataset.status === 'input');
    await click(driver, 'Start Genesis pipeline →');
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Genesis"]')?.dataset.status === 'preview', 60000);
    const outside = path.join(dir, 'outside');
    await mkdir(outside);
    await rm(path.join(root, '.velmar'), { recursive: true, force: true });
    await symlink(outside, path.join(root, '.velmar'));
    await click(driver, 'Save all 3 artifacts to .velmar/');
    const notice = await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Genesis"] [role="alert"]')?.textContent ?? null);
    assert.match(notice, /^Save failed/);
    assert.match(notice, /Couldn't write Genesis artifacts to disk: .*escapes workspace/);
    assert.deepEqual(await readdir(outside), []);
    assert.equal(await modalStatus(driver), 'preview');
    await screenshot(driver, 'genesis-save-failed.png');
  });
});
