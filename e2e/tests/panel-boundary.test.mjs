// A fault in one part of the window stays there: the Models tab with a routing pin naming an
// unknown provider, read from settings.json at start and put into the store while it runs.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { configDir, launch, quit, screenshot, until, waitFor } from '../lib/app.mjs';

const settingsFile = () => path.join(configDir(), 'settings.json');
const tab = (driver, label) =>
  driver.findElement(By.xpath(`//nav[@aria-label="Settings tabs"]//button[normalize-space(.)="${label}"]`));
const header = (driver) => driver.executeScript(() => document.querySelector('[role="dialog"] h2')?.textContent ?? null);
const rowBadge = (driver, slot) =>
  driver.executeScript((s) => document.querySelector(`[data-testid="agent-row-${s}"]`)?.textContent ?? null, slot);

describe('a fault in the Models tab', () => {
  let driver;
  before(async () => {
    mkdirSync(configDir(), { recursive: true });
    writeFileSync(settingsFile(), `${JSON.stringify({
      onboarding_complete: true,
      tour_completed: true,
      agent_routing: { planner: { provider: 'mistral', model: 'large' }, qa: { provider: 'openai', model: 'gpt-4o' } },
    }, null, 2)}\n`);
    driver = await launch();
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
  });
  after(() => quit(driver));

  test('a stored pin naming an unknown provider is dropped: the tab draws, the other pin stays, the file loses it', async () => {
    await waitFor(driver, () => window.__velmarAutomation?.settings.getState().hydrated === true);
    await driver.executeScript(() => {
      // The dialog's own store is not exposed; its shortcut is what a user presses.
      window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true }));
    });
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Settings"]') !== null);
    await tab(driver, 'Models').click();
    assert.equal(await header(driver), 'AI Models');
    await waitFor(driver, () => document.querySelector('[data-testid="agent-row-planner"]') !== null);
    assert.equal(await driver.executeScript(() => document.querySelector('[data-testid="panel-error"]')), null);
    assert.match(await rowBadge(driver, 'planner'), /default/);
    assert.match(await rowBadge(driver, 'qa'), /override/);
    // Any later save writes what the page kept, so the next start does not meet the pin again.
    await driver.executeScript(() => window.__velmarAutomation.settings.getState().setTheme('light'));
    await until(() => {
      const saved = JSON.parse(readFileSync(settingsFile(), 'utf8'));
      return saved.theme?.mode === 'light' && !('planner' in saved.agent_routing) && saved.agent_routing.qa?.provider === 'openai';
    }, 'settings.json saved without the unknown pin');
  });

  test('an unknown pin put into the store fails the tab alone; the dialog, its other tabs and the window keep working', async () => {
    await driver.executeScript(() =>
      window.__velmarAutomation.settings.setState({ agentRouting: { planner: { provider: 'mistral', model: 'large' } } }));
    await waitFor(driver, () => document.querySelector('[data-testid="panel-error"]') !== null);
    const failure = await driver.executeScript(() => {
      const el = document.querySelector('[data-testid="panel-error"]');
      return { panel: el.getAttribute('data-panel'), text: el.textContent, inDialog: !!el.closest('[role="dialog"]') };
    });
    assert.equal(failure.panel, 'The AI Models tab');
    assert.match(failure.text, /The AI Models tab could not be shown/);
    assert.equal(failure.inDialog, true);
    assert.equal(await driver.executeScript(() => document.querySelector('[data-testid="crash-detail"]')), null);
    await screenshot(driver, 'models-tab-fault.png');

    await tab(driver, 'Theme').click();
    assert.equal(await header(driver), 'Appearance');
    assert.equal(await driver.executeScript(() => document.querySelector('[data-testid="panel-error"]')), null);
    await driver.findElement(By.css('[role="dialog"] button[title="Close"]')).click();
    await driver.findElement(By.css('button[aria-label="Search"]')).click();
    await waitFor(driver, () => document.querySelector('[data-testid="side-panel"]')?.getAttribute('data-view') === 'search');

    // With the pin gone the tab draws again.
    await driver.executeScript(() => window.__velmarAutomation.settings.getState().setAgentRouting('planner', null));
    await driver.executeScript(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true })));
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Settings"]') !== null);
    await tab(driver, 'Models').click();
    await waitFor(driver, () => document.querySelector('[data-testid="agent-row-planner"]') !== null);
  });
});
