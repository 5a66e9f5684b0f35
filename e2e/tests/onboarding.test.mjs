// The first start in the real window, from an empty configuration folder, with a real keyring in
// the test's private D-Bus session: the first-run wizard keeps a typed key in the keyring (never
// in settings.json), "Get started" is saved and outlives a restart, and opening a folder brings
// the welcome tour and then its once-per-folder offer, which a restart remembers.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { configDir, launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const KEY = `sk-ant-e2e-wizard-${'w'.repeat(30)}`;
const settingsFile = () => path.join(configDir(), 'settings.json');
const root = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-onboarding-')));
writeFileSync(path.join(root, 'README.md'), '# tour\n');

const button = (driver, name) => driver.findElement(By.xpath(`//button[normalize-space(.)="${name}"]`));
const wizardText = (driver) =>
  driver.executeScript(() => document.querySelector('[role="dialog"][aria-label="Welcome to Velmar"]')?.textContent ?? null);
const tourShown = (driver) => driver.executeScript(() => document.querySelector('[role="dialog"][aria-label="Welcome tour"]') !== null);
const offerShown = (driver) =>
  driver.executeScript(() => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes('First time in this project?')));
const setTheme = async (driver, mode) => {
  await driver.executeScript((m) => window.__velmarAutomation.settings.getState().setTheme(m), mode);
  await driver.executeScript(
    (m) => new Promise((r) => { const check = () => (document.documentElement.classList.contains('dark') === (m === 'dark') ? r() : requestAnimationFrame(check)); check(); }),
    mode,
  );
  await pause(300);
};

function jq(filter) {
  const out = spawnSync('jq', ['-c', filter, settingsFile()], { encoding: 'utf8' });
  assert.equal(out.status, 0, out.stderr);
  return JSON.parse(out.stdout);
}

function keyringLookup(account) {
  const out = spawnSync('secret-tool', ['lookup', 'service', 'app.velmar.ide:provider-keys', 'account', account], { encoding: 'utf8' });
  return out.status === 0 ? out.stdout : null;
}

// Records, on the page's clock, when the folder became the workspace, the tour appeared, the tour
// was closed and the offer toast appeared.
async function recordTourTimes(driver) {
  await driver.executeScript(() => {
    const t = (window.__tourTimes = {});
    window.__velmarAutomation.workspace.subscribe((s) => {
      if (s.root && t.root === undefined) t.root = performance.now();
    });
    new MutationObserver(() => {
      if (t.tour === undefined && document.querySelector('[role="dialog"][aria-label="Welcome tour"]')) t.tour = performance.now();
      if (t.toast === undefined && [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes('First time in this project?'))) {
        t.toast = performance.now();
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
}

describe('first run', () => {
  let driver;
  after(async () => quit(driver));

  test('the wizard keeps a key typed with spaces, trimmed, in the keyring and none in settings.json; "Get started" is saved', async () => {
    assert.equal(existsSync(settingsFile()), false, 'the configuration folder starts empty');
    driver = await launch({ firstRun: true });
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Welcome to Velmar"]') !== null);
    let text = await wizardText(driver);
    assert.match(text, /Step 1 of 3/);
    assert.match(text, /An AI-native Linux IDE\./);
    await screenshot(driver, 'onboarding-wizard-1-dark.png');

    await button(driver, 'Continue').click();
    assert.match(await wizardText(driver), /Step 2 of 3/);
    assert.equal((await driver.findElements(By.xpath('//button[normalize-space(.)="Continue with my keys"]'))).length, 0);
    await driver.findElement(By.css('input[aria-label="Anthropic API key"]')).sendKeys(`   ${KEY}   `);
    await waitFor(driver, () => document.querySelector('[data-testid="wizard-key-anthropic"]').textContent.includes('✓ saved'));
    assert.equal(await driver.executeScript(() => window.__velmarAutomation.settings.getState().apiKeys.anthropic), KEY);
    await screenshot(driver, 'onboarding-wizard-2-dark.png');
    await setTheme(driver, 'light');
    await screenshot(driver, 'onboarding-wizard-2-light.png');

    await button(driver, 'Continue with my keys').click();
    text = await wizardText(driver);
    assert.match(text, /Step 3 of 3/);
    assert.match(text, /Your keys are saved\. The agent team is ready to run\./);
    assert.match(text, /Ctrl\+B toggles the side panel\. Ctrl\+Shift\+W closes the workspace\. Ctrl\+O opens a folder\./);
    await screenshot(driver, 'onboarding-wizard-3-light.png');
    await setTheme(driver, 'dark');
    await screenshot(driver, 'onboarding-wizard-3-dark.png');
    await button(driver, 'Get started').click();
    assert.equal(await wizardText(driver), null);

    // The bootstrap saves 500 ms after the last change.
    for (const until = Date.now() + 10000; Date.now() < until; await pause(200)) {
      if (existsSync(settingsFile()) && jq('.onboarding_complete') === true && keyringLookup('anthropic') === KEY) break;
    }
    assert.equal(jq('.onboarding_complete'), true);
    assert.equal(jq('.tour_completed'), false);
    assert.equal(keyringLookup('anthropic'), KEY, 'secret-tool finds the key without the spaces');
    assert.ok(!readFileSync(settingsFile(), 'utf8').includes('sk-ant-e2e-wizard'), 'settings.json holds no key');
  });

  test('after a restart there is no wizard; opening a folder starts the tour 350 ms later, and closing it brings no offer of it', async () => {
    await quit(driver);
    driver = await launch();
    await waitFor(driver, () => window.__velmarAutomation?.settings.getState().hydrated === true);
    await pause(500);
    assert.equal(await wizardText(driver), null, 'no wizard after "Get started"');
    assert.equal(await tourShown(driver), false, 'no tour without a folder');

    await recordTourTimes(driver);
    assert.equal(await openFolderInPage(driver, root, { returning: true, tourOffer: true }), null);
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Welcome tour"]') !== null);
    const opened = await driver.executeScript(() => window.__tourTimes);
    const delay = opened.tour - opened.root;
    assert.ok(delay >= 340 && delay < 3000, `the tour came ${delay} ms after the folder opened`);
    await screenshot(driver, 'onboarding-tour-1-dark.png');
    await button(driver, 'Next →').click();
    await screenshot(driver, 'onboarding-tour-2-dark.png');
    await setTheme(driver, 'light');
    await screenshot(driver, 'onboarding-tour-2-light.png');
    await driver.executeScript(() => {
      for (let i = 0; i < 6; i++) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', cancelable: true }));
    });
    await pause(200);
    assert.equal(await driver.executeScript(() => document.querySelector('[role="dialog"][aria-label="Welcome tour"]').dataset.slide), '5');
    await screenshot(driver, 'onboarding-tour-5-light.png');
    await setTheme(driver, 'dark');
    await screenshot(driver, 'onboarding-tour-5-dark.png');

    // The tour just taken is not offered again in its folder: no offer comes after it closes.
    await driver.executeScript(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Skip tour').click());
    assert.equal(await tourShown(driver), false);
    await pause(2500);
    assert.equal(await offerShown(driver), false, 'no offer of the tour just taken');
    await screenshot(driver, 'onboarding-after-tour-dark.png');

    for (const until = Date.now() + 10000; Date.now() < until; await pause(200)) {
      if (jq('.tour_completed') === true && jq('.tour_prompted_workspaces').includes(root)) break;
    }
    assert.equal(jq('.tour_completed'), true);
    assert.deepEqual(jq('.tour_prompted_workspaces'), [root]);
  });

  test('the offered folder is remembered across a restart: reopened, it brings neither the tour nor the offer', async () => {
    await quit(driver);
    driver = await launch();
    await waitFor(driver, () => window.__velmarAutomation?.settings.getState().hydrated === true);
    await driver.executeScript(
      (r) => new Promise((done) => {
        const ws = window.__velmarAutomation.workspace;
        if (ws.getState().root === r) return done();
        const stop = ws.subscribe((s) => s.root === r && (stop(), done()));
      }),
      root,
    );
    await pause(1500);
    assert.equal(await tourShown(driver), false);
    assert.equal(await offerShown(driver), false);
    assert.deepEqual(jq('.tour_prompted_workspaces'), [root]);
    assert.equal(await driver.executeScript((r) => window.__velmarAutomation.settings.getState().hasTourBeenPrompted(r), root), true);
  });
});
