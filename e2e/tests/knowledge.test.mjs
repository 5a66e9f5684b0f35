// Project knowledge in the real window: the standards banner, the Standards tab with its three
// layers, "Copy block" read back from the X clipboard, and Personal Style choices across a restart.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { launch, openFolderInPage, quit, screenshot, settingsShown, waitFor } from '../lib/app.mjs';
import { requireTools } from '../lib/tools.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const base = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-knowledge-')));
const folderA = path.join(base, 'declined');
const folderB = path.join(base, 'created');
for (const f of [folderA, folderB]) mkdirSync(f);
writeFileSync(path.join(folderA, 'notes.txt'), 'no standards here\n');
writeFileSync(path.join(folderB, 'notes.txt'), 'no standards yet\n');

const BASELINE = JSON.stringify({
  workspaceRoot: folderB, language: 'python', languageLabel: 'Python', scannedAt: '2025-01-31T09:15:00.000Z', scanDurationMs: 1, filesSampled: 4,
  dimensions: { fileNaming: { value: 'snake_case', confidence: 1 }, testFramework: { value: 'pytest', confidence: 1 }, errorPattern: { value: 'unknown', confidence: 0 }, frameworkMarkers: { value: ['FastAPI'], confidence: 0.9 } },
});

const bannerShown = (driver) =>
  driver.executeScript(() => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes("Make Velmar follow your team's rules")));
const button = (driver, name) => driver.findElement(By.xpath(`//button[normalize-space(.)="${name}"]`));

async function openSettingsTab(driver, label) {
  await driver.findElement(By.css('[data-testid="editor-area"]')).click();
  await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.CONTROL, ','));
  await settingsShown(driver);
  await driver.findElement(By.xpath(`//nav[@aria-label="Settings tabs"]//button[normalize-space(.)="${label}"]`)).click();
}

// The dialog has no Escape binding: its Close button is the way out.
async function closeSettings(driver) {
  await driver.findElement(By.css('[role="dialog"][aria-label="Settings"] [title="Close"]')).click();
  await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Settings"]') === null);
}

async function waitForBanner(driver, shown) {
  // The banner decides after one read of the standards file; give it a moment either way.
  const deadline = Date.now() + 5000;
  for (;;) {
    const now = await bannerShown(driver);
    if (now === shown && (shown || Date.now() > deadline - 4000)) return;
    if (Date.now() > deadline) assert.equal(now, shown, `banner ${shown ? 'shown' : 'hidden'}`);
    await pause(100);
  }
}

describe('project knowledge in the real window', () => {
  let driver;
  before(async () => {
    driver = await launch();
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
    await openFolderInPage(driver, folderA);
  });
  after(() => quit(driver));

  test('the banner: "Not now" for one folder, "Create standards" in another creates and opens the file', async (t) => {
    await waitForBanner(driver, true);
    await pause(300);
    await screenshot(driver, 'knowledge-banner.png');
    await button(driver, 'Not now').click();
    await waitForBanner(driver, false);

    assert.equal(await openFolderInPage(driver, folderB), null);
    await waitForBanner(driver, true);
    await button(driver, 'Create standards').click();
    await waitForBanner(driver, false);
    const standards = path.join(folderB, '.velmar/standards.md');
    assert.match(readFileSync(standards, 'utf8'), /^# Team Standards\n> How we write code on this team\./);
    assert.equal(readFileSync(path.join(folderB, '.gitignore'), 'utf8').split('\n')[0], '# Velmar — per-clone baseline cache.');
    await waitFor(driver, (p) => window.__velmarAutomation.editorTabs.getState().activePath?.endsWith('/.velmar/standards.md'));
  });

  test('Personal Style: choosing Verbose stores it at once', async (t) => {
    await openSettingsTab(driver, 'Personal Style');
    const card = await driver.findElement(By.css('[data-testid="style-commentDensity"]'));
    await card.findElement(By.css('button[aria-haspopup="listbox"]')).click();
    await card.findElement(By.xpath('.//*[@role="option"][contains(., "Verbose")]')).click();
    await waitFor(driver, () => document.querySelector('[data-testid="style-customized"]')?.textContent === '1 of 5 customized');
    await pause(300);
    await screenshot(driver, 'knowledge-personal-style.png');
  });

  test('the Standards tab shows its three layers; "Copy block" reaches the X clipboard', async (t) => {
    writeFileSync(path.join(folderB, '.velmar/baseline.json'), BASELINE);
    await driver.findElement(By.xpath('//nav[@aria-label="Settings tabs"]//button[normalize-space(.)="Standards"]')).click();
    await waitFor(driver, () => {
      const rows = [...document.querySelectorAll('[data-testid="style-layer"]')].map((r) => r.getAttribute('data-active'));
      return rows.join() === 'true,true,true';
    }, 8000);
    const text = await driver.executeScript(() => document.querySelector('[data-testid="style-context"]').textContent);
    assert.match(text, /^### Codebase Baseline \(auto-learned\)\nPython repo\. Auto-detected from 4 sampled files\./);
    assert.match(text, /\n\n### Team Standards\n/);
    assert.match(text, /\n\n### Personal Style Overlay\n[\s\S]*- Comments: verbose — comment every non-trivial branch and decision\n\nNote: When Codebase Baseline/);
    assert.ok(await driver.executeScript(() => document.body.innerText.includes('Standards override active')));
    await pause(300);
    await screenshot(driver, 'knowledge-standards-tab.png');

    requireTools('xclip');
    await button(driver, 'Copy block').click();
    let clip;
    for (let i = 0; i < 30; i++) {
      clip = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
      if (clip.status === 0 && clip.stdout === text) break;
      await pause(100);
    }
    assert.equal(clip.status, 0, clip.stderr);
    assert.equal(clip.stdout, text);
    await closeSettings(driver);
  });

  test('after a restart: the Personal Style choice stays and the declined banner stays away', async (t) => {
    // The settings file is saved 500 ms after the last change.
    await pause(800);
    await quit(driver);
    driver = await launch();
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
    assert.equal(await openFolderInPage(driver, folderA), null);
    await waitForBanner(driver, false);
    await openSettingsTab(driver, 'Personal Style');
    await waitFor(driver, () => document.querySelector('[data-testid="style-customized"]')?.textContent === '1 of 5 customized');
    const hint = await driver.executeScript(() => document.querySelector('[data-testid="style-commentDensity"]').textContent);
    assert.match(hint, /Comment every non-trivial branch \+ decision/);
    assert.equal(existsSync(path.join(folderA, '.velmar/standards.md')), false);
  });
});
