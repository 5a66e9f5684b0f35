// The Settings dialog in the real window: opening, its tabs, closing, and keys saved through the host.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, realpathSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { launch, openSettings, quit, resolves, screenshot, settingsShown, until, waitFor } from '../lib/app.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const dialogOpen = (driver) => driver.executeScript(() => document.querySelector('[role="dialog"][aria-label="Settings"]') !== null);
const header = (driver) => driver.executeScript(() => document.querySelector('[role="dialog"] h2')?.textContent ?? null);
/** The settings as the host has them, once `saved` holds for them (the bootstrap saves 500 ms after the last change). */
const settingsOnceSaved = (driver, saved, what) =>
  until(async () => {
    const settings = await resolves(driver, 'settings_load', {});
    return saved(settings) ? settings : null;
  }, what);
const tab = (driver, label) =>
  driver.findElement(By.xpath(`//nav[@aria-label="Settings tabs"]//button[normalize-space(.)="${label}"]`));

describe('settings dialog', () => {
  let driver;
  before(async () => {
    driver = await launch();
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
  });
  after(() => quit(driver));

  test('Ctrl+, opens it at API Keys; each tab shows its page; the close button closes it', async () => {
    // A fresh window has no keyboard focus until something in it is clicked, as a user would.
    await driver.findElement(By.css('[data-testid="editor-area"]')).click();
    await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.CONTROL, ','));
    await settingsShown(driver);
    assert.equal(await header(driver), 'API Keys');
    const labels = await driver.executeScript(() =>
      Array.from(document.querySelectorAll('nav[aria-label="Settings tabs"] button')).map((b) => b.textContent));
    assert.deepEqual(labels, ['API Keys', 'Env Vars', 'Models', 'This Project', 'Standards', 'Personal Style', 'Theme', 'About']);
    const notice = await driver.executeScript(() => document.querySelector('[role="dialog"]').textContent);
    assert.match(notice, /BYO keys stay on your machine — never proxied or logged\. Keys are kept in the system keyring/);
    assert.doesNotMatch(notice, /Keychain/);
    // The backdrop fades in with its blur; let it settle before the picture.
    await pause(400);
    await screenshot(driver, 'settings-api-keys.png');

    for (const [label, title] of [['Models', 'AI Models'], ['This Project', 'This Project'], ['Theme', 'Appearance'], ['About', 'About Velmar']]) {
      await tab(driver, label).click();
      assert.equal(await header(driver), title, label);
    }
    await tab(driver, 'Models').click();
    await pause(200);
    await screenshot(driver, 'settings-models.png');

    await driver.findElement(By.css('[role="dialog"] button[title="Close"]')).click();
    assert.equal(await dialogOpen(driver), false);
  });

  test('the Settings button reopens it at API Keys; a press on the backdrop closes it', async () => {
    await openSettings(driver);
    assert.equal(await header(driver), 'API Keys');
    // A press inside the box leaves it open.
    await driver.findElement(By.css('[role="dialog"] h2')).click();
    assert.equal(await dialogOpen(driver), true);
    // The window's top-left corner lies on the backdrop, outside the centred box.
    const backdrop = await driver.findElement(By.css('[data-testid="settings-backdrop"]'));
    await driver.actions().move({ origin: backdrop, x: -500, y: -320 }).press().release().perform();
    assert.equal(await dialogOpen(driver), false);
  });

  test('a key typed into the dialog is masked and reaches the host, which keeps it out of the file', async () => {
    // The UI saves nothing without it: a failing command fails the test.
    await resolves(driver, 'settings_load', {});

    const key = `sk-ant-e2e-${'k'.repeat(40)}TAIL`;
    await openSettings(driver);
    const field = await driver.findElement(By.css('[aria-label="Anthropic API key"]'));
    if ((await field.getTagName()) === 'button') await field.click();
    // Clearing a field that held a key blurs it, which removes that key and draws a new field.
    await driver.findElement(By.css('input[aria-label="Anthropic API key"]')).clear();
    await driver.findElement(By.css('input[aria-label="Anthropic API key"]')).sendKeys(key);
    await driver.findElement(By.css('[role="dialog"] h2')).click();
    // textContent: WebDriver's visible-text rules drop a truncated, still-fading element's text.
    await waitFor(driver, () => document.querySelector('button[aria-label="Anthropic API key"]') !== null);
    const masked = await driver.executeScript(
      () => document.querySelector('button[aria-label="Anthropic API key"]').textContent,
    );
    assert.equal(masked, `sk-ant-${'•'.repeat(12)}TAIL`);
    const routing = await driver.findElement(By.css('[data-testid="routing-Anthropic"]')).getText();
    assert.match(routing, /direct to Anthropic \(your key\)/);

    const saved = await settingsOnceSaved(driver, (s) => s.api_keys?.anthropic === key, 'the key saved');
    assert.equal(saved.api_keys.anthropic, key);
    const identifier = await resolves(driver, 'plugin:app|identifier', {});
    const file = path.join(process.env.XDG_CONFIG_HOME, identifier, 'settings.json');
    if (existsSync(file)) assert.ok(!readFileSync(file, 'utf8').includes(key), 'the key must not be in settings.json');
    // The Secret Service itself holds it, as another client of the keyring sees it.
    const lookup = () =>
      spawnSync('secret-tool', ['lookup', 'service', `${identifier}:provider-keys`, 'account', 'anthropic'], { encoding: 'utf8' });
    assert.equal(lookup().stdout, key);

    await driver.findElement(By.css('[role="dialog"] button[title="Remove key"]')).click();
    assert.equal((await settingsOnceSaved(driver, (s) => s.api_keys?.anthropic === null, 'the key removed')).api_keys.anthropic, null);
    assert.equal(lookup().status, 1, 'a removed key is gone from the keyring');
    await driver.findElement(By.css('[role="dialog"] button[title="Close"]')).click();
  });

  test('the This Project tab writes .velmar/settings.json through the host', async () => {
    // A dialog left open by an earlier test would intercept the click on the Settings button.
    await driver.executeScript(() => document.querySelector('[role="dialog"] button[title="Close"]')?.click());
    const root = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-project-tab-')));
    const opened = await driver.executeAsyncScript(
      `const [r, done] = arguments;
       window.__velmarAutomation.workspace.getState().openFolder(r).then(() => done(null), (e) => done(String(e)));`,
      root,
    );
    assert.equal(opened, null);

    await openSettings(driver);
    await tab(driver, 'This Project').click();
    const text = await driver.executeScript(() => document.querySelector('[role="dialog"]').textContent);
    assert.ok(text.includes(`${root}/.velmar/settings.json`), text);
    await driver.findElement(By.css('[role="dialog"] button[title="Anthropic model for this project"]')).click();
    await driver.findElement(By.xpath('//div[@role="option"][normalize-space(.)="Claude 3.7 Sonnet"]')).click();
    const file = path.join(root, '.velmar', 'settings.json');
    await waitFor(driver, () => document.querySelector('[data-testid="project-json"]')?.textContent.includes('claude-3-7-sonnet-20250219'));
    assert.equal(
      readFileSync(file, 'utf8'),
      '{\n  "version": 1,\n  "models": {\n    "anthropic": "claude-3-7-sonnet-20250219"\n  }\n}\n',
    );
    await pause(200);
    await screenshot(driver, 'settings-project.png');

    await driver.findElement(By.xpath('//button[normalize-space(.)="Clear all overrides"]')).click();
    await waitFor(driver, () => !document.querySelector('[data-testid="project-json"]')?.textContent.includes('models'));
    assert.equal(readFileSync(file, 'utf8'), '{\n  "version": 1\n}\n');
    await driver.findElement(By.css('[role="dialog"] button[title="Close"]')).click();
  });

  test('a model pick, a routing pin and a nickname outlive a restart of the application', async () => {
    await resolves(driver, 'settings_load', {});
    await openSettings(driver);
    await tab(driver, 'Models').click();
    await driver.findElement(By.css('[role="dialog"] button[aria-label="Anthropic model"]')).click();
    await driver.findElement(By.xpath('//div[@role="listbox"][@aria-label="Anthropic models"]//*[normalize-space(.)="Claude 3.5 Haiku"]')).click();
    await waitFor(driver, () => document.querySelector('[role="dialog"]').textContent.includes('claude-3-5-haiku-20241022'));
    // The reviewer goes through OpenAI; its model follows that provider's default.
    await driver.findElement(By.css('[data-testid="agent-row-reviewer"] button[aria-haspopup="listbox"]')).click();
    await driver.findElement(By.xpath('//*[@data-testid="agent-row-reviewer"]//div[@role="option"][normalize-space(.)="OpenAI"]')).click();
    const nickname = await driver.findElement(By.css('[role="dialog"] input[aria-label="Planner nickname"]'));
    await nickname.sendKeys('Big Bob');
    assert.equal(await nickname.getAttribute('value'), 'Big Bob');
    const saved = await settingsOnceSaved(
      driver,
      (s) => s.models?.anthropic === 'claude-3-5-haiku-20241022' && s.agent_routing?.reviewer?.provider === 'openai' && s.agent_nicknames?.planner === 'Big Bob',
      'the model, the pin and the nickname saved',
    );
    assert.equal(saved.models.anthropic, 'claude-3-5-haiku-20241022');
    assert.deepEqual(saved.agent_routing.reviewer, { provider: 'openai', model: 'gpt-4o' });
    assert.equal(saved.agent_nicknames.planner, 'Big Bob');

    await quit(driver);
    driver = await launch();
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
    await openSettings(driver);
    await tab(driver, 'Models').click();
    await waitFor(driver, () => document.querySelector('[role="dialog"]').textContent.includes('claude-3-5-haiku-20241022'));
    const label = await driver.executeScript(() => document.querySelector('[role="dialog"] button[aria-label="Anthropic model"]').textContent);
    assert.match(label, /Claude 3\.5 Haiku/);
    const reviewer = await driver.executeScript(() => document.querySelector('[data-testid="agent-row-reviewer"]').textContent);
    assert.match(reviewer, /override/);
    assert.match(reviewer, /OpenAI/);
    assert.equal(await driver.findElement(By.css('[role="dialog"] input[aria-label="Planner nickname"]')).getAttribute('value'), 'Big Bob');
    await screenshot(driver, 'settings-models-after-restart.png');
    await driver.findElement(By.css('[role="dialog"] button[title="Close"]')).click();
  });
});
