// Brainstorm and the Coach in the real window: the Coach from the activity bar and its cards, the
// chat's /brainstorm, ten answers, a Blueprint streamed from the fake provider with hostile text in
// it, and the save into the workspace, with the file on disk as the oracle.
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { anthropic, openai, startFakeProvider } from '../../test/fake-provider/server.mjs';
import { launch, openFolderInPage, pointProvidersAtFake, quit, screenshot, waitFor } from '../lib/app.mjs';

const KEYS = { anthropic: `sk-ant-e2e-${'a'.repeat(32)}`, openai: `sk-e2e-${'o'.repeat(32)}` };

const BLUEPRINT = [
  "## What we're building",
  '',
  'A chore tracker for households. <img src=x onerror="window.__pwned=1"> stays text.',
  '',
  '## Architecture verdict',
  '',
  'A **modular monolith** on `Postgres 16`, deployed as *one* service. <script>window.__pwned=2</script>',
  '',
  '## Stack',
  '',
  '- Backend: **Node 22** with `Fastify`',
  '- Link: [x](javascript:window.__pwned=3)',
  '- Bold markup: **<b>x</b>**',
  '- Override: safe\u202Egnp.exe',
  '',
  '### Not a table',
  '',
  '| a | b |',
  '',
].join('\n');

const ALLOWED = ['H1', 'H2', 'H3', 'UL', 'LI', 'P', 'STRONG', 'CODE', 'EM'];

// Clicks the enabled button with this text once there is one.
async function clickButton(driver, text) {
  for (const until = Date.now() + 15000; ; ) {
    const clicked = await driver.executeScript((t) => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === t && !b.disabled);
      button?.click();
      return !!button;
    }, text);
    if (clicked) return;
    if (Date.now() > until) throw new Error(`no enabled button "${text}"`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
const modal = (driver) => driver.executeScript(() => document.querySelector('[role="dialog"][aria-label="Brainstorm"]')?.innerText ?? null);

describe('Brainstorm and the Coach', () => {
  let driver;
  let fake;
  let dir;
  let root;

  before(async () => {
    dir = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-brainstorm-')));
    root = path.join(dir, 'project');
    await mkdir(root, { recursive: true });
    await writeFile(path.join(root, 'README.md'), '# Chores\n');
    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 30000 });
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
    await openFolderInPage(driver, root, { returning: true });
    // The Coach reads the keys from the settings store; a key change there re-applies the build's
    // provider addresses, so the fake server's go in after it.
    await driver.executeScript((keys) => window.__velmarAutomation.settings.getState().setApiKeys(keys), KEYS);
    await new Promise((r) => setTimeout(r, 500));
    await pointProvidersAtFake(driver, KEYS, fake);
  });

  after(async () => {
    await quit(driver);
    await fake?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('the Coach opens from the activity bar on the chat surface, and a card stages its prompt', async (t) => {
    await driver.findElement(By.css('button[aria-label="Coach — help + suggestions for the current panel"]')).click();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Coach"]') !== null);
    const explainer = await driver.findElement(By.css('[data-testid="coach-explainer"]')).getText();
    assert.match(explainer, /main conversation with the agent team/);
    await screenshot(driver, 'coach-what.png');
    await clickButton(driver, 'What should I try?');
    await waitFor(driver, () => document.querySelectorAll('[data-testid="coach-card-title"]').length > 0);
    const titles = await driver.executeScript(() => [...document.querySelectorAll('[data-testid="coach-card-title"]')].map((e) => e.textContent));
    // A workspace without a repository has no uncommitted changes, so no commit card.
    assert.deepEqual(titles, [
      'Brainstorm the architecture first',
      'Run /genesis — the deep foundation tool',
      'Try /plan for a feature',
      'Try /explain to get oriented',
      'Try /fix for a small change',
    ]);
    await screenshot(driver, 'coach-suggest.png');
    await clickButton(driver, 'Stage /plan');
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Coach"]') === null);
    await waitFor(driver, () => document.querySelector('textarea[aria-label="Chat input"]')?.value === '/plan ');
  });

  test('the chat\'s /brainstorm opens the interview; ten answers stream a Blueprint that stays text and saves as streamed', async (t) => {
    fake.script('anthropic', anthropic.stream({ blocks: [{ type: 'text', text: BLUEPRINT, pieces: BLUEPRINT.match(/[\s\S]{1,24}/g) }] }, { gapMs: 10 }));
    fake.script('openai', openai.stream({ text: BLUEPRINT }));
    const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
    await input.click();
    // The Coach's card left "/plan " in the input.
    for (let left = await input.getAttribute('value'); left; left = await input.getAttribute('value')) {
      await input.sendKeys(Key.END, ...Array.from(left, () => Key.BACK_SPACE));
    }
    await input.sendKeys('/brainstorm');
    assert.equal(await input.getAttribute('value'), '/brainstorm');
    await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await waitFor(driver, () => document.querySelector('[data-testid="brainstorm-subtitle"]')?.textContent === 'Architectural interview');
    await screenshot(driver, 'brainstorm-intro.png');
    await clickButton(driver, 'Begin');

    const typeAnswer = async (text) => {
      const area = await driver.findElement(By.css('[role="dialog"][aria-label="Brainstorm"] textarea'));
      await area.sendKeys(text);
    };
    const pick = async (label) => {
      await driver.executeScript((l) => [...document.querySelectorAll('[role="dialog"] label')].find((e) => e.textContent.startsWith(l)).click(), label);
    };
    await typeAnswer('Track family chores and pay allowance');
    await screenshot(driver, 'brainstorm-question.png');
    await clickButton(driver, 'Next →');
    await pick('Multiple users (one account each)');
    await clickButton(driver, 'Next →');
    await typeAnswer('Households, Chores, Payouts');
    await clickButton(driver, 'Next →');
    await typeAnswer('Parent creates a chore, kid marks it done');
    // Ctrl+Enter moves on from a text question.
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await waitFor(driver, () => document.querySelector('[data-testid="brainstorm-counter"]')?.textContent === '5 / 10');
    await pick('Web (browser)');
    await pick('iOS app');
    await screenshot(driver, 'brainstorm-multi.png');
    await clickButton(driver, 'Next →');
    await pick('Just me');
    await clickButton(driver, 'Next →');
    await pick('Under 1,000 users');
    await clickButton(driver, 'Next →');
    await pick('GDPR (EU user data)');
    await pick('None of the above');
    await clickButton(driver, 'Next →');
    await typeAnswer('none, greenfield');
    await clickButton(driver, 'Next →');
    await pick('Ship fast');
    assert.match(await modal(driver), /Last question — Next generates the Blueprint/);
    await clickButton(driver, 'Generate Blueprint →');

    try {
      await waitFor(driver, () => document.querySelector('[data-testid="brainstorm-subtitle"]')?.textContent === 'Review your Blueprint', 30000);
    } catch (e) {
      // What the modal said and what the fake server saw, for the failure's log.
      await screenshot(driver, 'brainstorm-timeout.png');
      console.log('brainstorm modal:', await modal(driver), JSON.stringify(fake.requests.map((r) => [r.route, r.path, r.aborted, r.finished])));
      throw e;
    }
    await waitFor(driver, () => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Save to .velmar/blueprint.md'));
    // The window's last frame can lag the DOM by a moment.
    await new Promise((r) => setTimeout(r, 300));
    await screenshot(driver, 'brainstorm-preview.png');
    const request = fake.requests.find((r) => r.route !== 'unknown');
    const content = request.route === 'anthropic' ? request.body.messages[0].content : request.body.messages.at(-1).content;
    assert.match(content, /## Any compliance requirements\?\n\n {2}- None of the above\n\n/);
    assert.match(content, /## Where do users interact with this\?\n\n {2}- Web \(browser\)\n {2}- iOS app\n\n/);

    const dom = await driver.executeScript(() => {
      const view = document.querySelector('[data-testid="markdown-view"]');
      return {
        tags: [...new Set([...view.querySelectorAll('*')].map((e) => e.tagName))],
        attributes: [...view.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n !== 'class'),
        text: view.textContent,
        h2: [...view.querySelectorAll('h2')].map((h) => h.textContent),
        pwned: window.__pwned ?? null,
        images: document.images.length,
        links: document.querySelectorAll('[role="dialog"] a').length,
      };
    });
    assert.deepEqual(dom.tags.filter((t) => !ALLOWED.includes(t)), []);
    assert.deepEqual(dom.attributes, []);
    assert.deepEqual(dom.h2, ["What we're building", 'Architecture verdict', 'Stack']);
    for (const piece of ['<img src=x onerror="window.__pwned=1">', '<script>window.__pwned=2</script>', '[x](javascript:window.__pwned=3)', '<b>x</b>', 'safe\u202Egnp.exe']) {
      assert.ok(dom.text.includes(piece), piece);
    }
    assert.equal(dom.pwned, null);
    assert.equal(dom.links, 0);

    await clickButton(driver, 'Save to .velmar/blueprint.md');
    await waitFor(driver, () => document.querySelector('[data-testid="brainstorm-subtitle"]')?.textContent === 'Saved to .velmar/blueprint.md');
    assert.equal(await readFile(path.join(root, '.velmar/blueprint.md'), 'utf8'), BLUEPRINT);
    await screenshot(driver, 'brainstorm-saved.png');
    await driver.executeScript(() => window.__velmarAutomation.settings.getState().setTheme('light'));
    await new Promise((r) => setTimeout(r, 300));
    await screenshot(driver, 'brainstorm-saved-light.png');
    await driver.executeScript(() => window.__velmarAutomation.settings.getState().setTheme('dark'));
    await clickButton(driver, 'Done');
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Brainstorm"]') === null);
  });

  test('with a Blueprint saved, the Coach suggests Genesis next, and its Explorer card navigates', async (t) => {
    await driver.executeScript(() => window.dispatchEvent(new CustomEvent('velmar:navigate', { detail: { view: 'search' } })));
    await driver.findElement(By.css('button[aria-label="Coach — help + suggestions for the current panel"]')).click();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Coach"]') !== null);
    await clickButton(driver, 'What should I try?');
    const fixed = await driver.executeScript(() => [...document.querySelectorAll('[data-testid="coach-card-title"]')].map((e) => e.textContent));
    assert.deepEqual(fixed, ['Search for a function or symbol', 'Use regex for patterns', 'Codebase-wide rename (Ctrl+Shift+R)']);
    await driver.findElement(By.css('[role="dialog"][aria-label="Coach"] button[title="Switch which panel you want help on"]')).click();
    await driver.executeScript(() => [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === 'Chat').click());
    await waitFor(driver, () => [...document.querySelectorAll('[data-testid="coach-card-title"]')].some((e) => e.textContent === 'Graduate to /genesis for a deeper foundation'));
    await driver.findElement(By.css('[role="dialog"][aria-label="Coach"] button[title="Switch which panel you want help on"]')).click();
    await driver.executeScript(() => [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === 'Architect').click());
    await waitFor(driver, () => document.querySelector('[data-testid="coach-card-title"]')?.textContent === 'Import schema from your workspace');
    await driver.findElement(By.css('[role="dialog"][aria-label="Coach"] button[title="Switch which panel you want help on"]')).click();
    await driver.executeScript(() => [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === 'Explorer').click());
    await waitFor(driver, () => document.querySelector('[data-testid="coach-card-title"]')?.textContent === 'Ask the chat to explain a file');
    await new Promise((r) => setTimeout(r, 300));
    await screenshot(driver, 'coach-explorer.png');
    const architect = await driver.executeScript(() => [...document.querySelectorAll('[data-testid="coach-card"]')].findIndex((c) => c.textContent.includes('Open the Architect view')));
    await driver.executeScript((i) => document.querySelectorAll('[data-testid="coach-card"]')[i].querySelector('button').click(), architect);
    await waitFor(driver, () => document.querySelector('[data-testid="architect-pane"]') !== null);
    assert.equal(await driver.executeScript(() => document.querySelector('[role="dialog"][aria-label="Coach"]')), null);
  });
});
