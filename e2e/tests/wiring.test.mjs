// What the shipped window's composition root connects, seen from the requests the agents receive:
// the architecture document in the planner's context, "/standards" creating and opening its file,
// a multi-step chain on the implementer model its card names, and the Composer's smoke story
// stating the user's request. The fake provider's request records are the oracle.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { startFakeProvider } from '../../test/fake-provider/server.mjs';
import { launch, openFolderInPage, pointProvidersAtFake, quit, waitFor } from '../lib/app.mjs';

const KEYS = { anthropic: `sk-ant-e2e-${'a'.repeat(32)}`, openai: `sk-e2e-${'o'.repeat(32)}` };
const NOTES = 'Money is stored in integer cents; never use floats for prices.';
const ARCHITECT = {
  version: 1,
  stack: [{ id: 'sn_pg000001', tileId: 'postgres', position: { x: 10, y: 20 } }],
  stackEdges: [],
  schema: [],
  schemaEdges: [],
  notes: NOTES,
  updatedAt: 0,
};
// The section as the agents should read it, written out by hand from the document above.
const SECTION = [
  '### Architecture (from .velmar/architect.json)',
  '**Notes:**',
  NOTES,
  '**Stack:** Postgres',
  '- Postgres: Relational DB. Default choice for new apps.',
].join('\n\n');

const A_TS = 'export const one = 1;\nexport const three = 3;\n';
const fence = (p, body, kind = 'update') => '```velmar:' + kind + ' path="' + p + '"\n' + body + '\n```';
const git = (cwd, ...args) => execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.com', ...args], { cwd, encoding: 'utf8' }).trim();

const REVIEWS = {
  reviewer: { text: JSON.stringify({ verdict: 'approved', comments: 'Matches the step.' }), repeat: true },
  security: { text: JSON.stringify({ verdict: 'clean', findings: [] }), repeat: true },
  qa: { text: JSON.stringify({ verdict: 'good', proposed_tests: [] }), repeat: true },
};

const chatText = (driver) => driver.executeScript(() => document.querySelector('[data-testid="message-list"]')?.innerText ?? '');

async function send(driver, text) {
  const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
  await input.click();
  await input.sendKeys(text);
  await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  await waitFor(driver, () => document.querySelector('textarea[aria-label="Chat input"]').value === '');
}

async function clickLast(driver, label) {
  await waitFor(driver, new Function(`return [...document.querySelectorAll('[data-testid="message-list"] button')].some((b) => b.textContent === ${JSON.stringify(label)});`), 60000);
  const buttons = await driver.findElements(By.xpath(`//*[@data-testid="message-list"]//button[normalize-space(.)="${label}"]`));
  const last = buttons[buttons.length - 1];
  await driver.executeScript((el) => el.scrollIntoView({ block: 'center' }), last);
  await last.click();
}

describe('the composition root in the real window', () => {
  let driver;
  let fake;
  let root;

  before(async () => {
    root = realpathSync(mkdtempSync(path.join(tmpdir(), 'velmar-wiring-')));
    mkdirSync(path.join(root, '.velmar'));
    writeFileSync(path.join(root, '.velmar/architect.json'), JSON.stringify(ARCHITECT, null, 2));
    writeFileSync(path.join(root, 'a.ts'), A_TS);
    writeFileSync(path.join(root, 'package.json'), JSON.stringify({ name: 'wiring-e2e', version: '1.0.0' }, null, 2));
    git(root, 'init', '-q', '-b', 'main');
    git(root, 'add', '-A');
    git(root, 'commit', '-q', '-m', 'start');
    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await waitFor(driver, () => document.querySelector('[data-testid="chat-panel"]') !== null);
    await openFolderInPage(driver, root, { returning: true });
    await pointProvidersAtFake(driver, KEYS, fake);
  });

  after(async () => {
    await quit(driver);
    await fake?.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  test("a plan request carries the workspace's architecture section at the head of its context", async () => {
    fake.reset();
    fake.scriptRoles({
      spec_expander: { text: 'Add a helper that formats cents.' },
      planner: { text: JSON.stringify({ goal: 'x', steps: [{ id: 's1', title: 'Add fmt', detail: 'd', files: ['a.ts'] }], filesToTouch: ['a.ts'], assumptions: [], risks: [] }) },
    });
    await send(driver, '/plan Add a price formatter');
    await waitFor(driver, () => [...document.querySelectorAll('[data-testid="message-list"] button')].some((b) => b.textContent === 'Approve plan'), 60000);
    const planner = fake.roleRecords.find((r) => r.role === 'planner');
    assert.ok(planner, 'the planner was asked');
    const text = `${planner.system}\n${planner.user}`;
    assert.ok(text.includes(`## Workspace context (auto-collected)\n\n${SECTION}\n\n`), `the section heads the context:\n${text.slice(0, 3000)}`);
    const expander = fake.roleRecords.find((r) => r.role === 'spec_expander');
    assert.ok(`${expander.system}\n${expander.user}`.includes(SECTION), 'the request expander reads it too');
    await clickLast(driver, 'Reject');
  });

  test('"/standards" creates .velmar/standards.md from the starter text and opens it', async () => {
    const file = path.join(root, '.velmar/standards.md');
    assert.equal(existsSync(file), false);
    await send(driver, '/standards');
    await waitFor(driver, () => /Created starter \.velmar\/standards\.md and opened it for editing\./.test(document.querySelector('[data-testid="message-list"]').innerText), 20000);
    assert.match(readFileSync(file, 'utf8'), /^# Team Standards\n> How we write code on this team\./);
    const active = await driver.executeScript(() => window.__velmarAutomation.editorTabs.getState().activePath);
    assert.equal(active, file);
    await waitFor(driver, () => document.querySelector('[data-testid="code-editor"]')?.dataset.path?.endsWith('/.velmar/standards.md'), 15000);
    assert.doesNotMatch(await chatText(driver), /not available in this build/);
  });

  test('a two-step chain runs its implementer on gpt-4.1, as its card announces, and restores the routing after', async () => {
    fake.reset();
    const plan = {
      goal: 'two helpers',
      steps: [
        { id: 's1', title: 'Add b.ts', detail: 'Create b.ts.', files: ['b.ts'] },
        { id: 's2', title: 'Add c.ts', detail: 'Create c.ts.', files: ['c.ts'] },
      ],
      filesToTouch: ['b.ts', 'c.ts'],
      assumptions: [],
      risks: [],
    };
    fake.scriptRoles({
      spec_expander: { text: 'Two new modules.' },
      planner: { text: JSON.stringify(plan) },
      implementer: [{ text: fence('b.ts', 'export const b = 2;', 'create') }, { text: fence('c.ts', 'export const c = 3;', 'create') }],
      ...REVIEWS,
    });
    await send(driver, '/plan Add two helper modules');
    await clickLast(driver, 'Approve plan');
    await waitFor(driver, () => /✓ All 2 steps applied successfully\./.test(document.querySelector('[data-testid="message-list"]').innerText), 120000);
    assert.match(await chatText(driver), /Auto-selected GPT-4\.1 for the implementer/);
    const implementers = fake.roleRecords.filter((r) => r.role === 'implementer');
    assert.deepEqual(implementers.map((r) => [r.route, r.model]), [['openai', 'gpt-4.1'], ['openai', 'gpt-4.1']]);
    assert.equal(readFileSync(path.join(root, 'c.ts'), 'utf8'), 'export const c = 3;\n');
    // The pin ends with the chain: a later single-step implementer runs on the saved routing.
    fake.scriptRoles({ implementer: { text: fence('a.ts', A_TS.replace('three = 3', 'three = 33')) }, ...REVIEWS });
    await send(driver, '/fix Make three thirty-three in a.ts');
    await waitFor(driver, () => [...document.querySelectorAll('[data-testid="message-list"] button')].some((b) => b.textContent === 'Apply patch'), 60000);
    const last = fake.roleRecords.filter((r) => r.role === 'implementer').at(-1);
    assert.notEqual(last.model, 'gpt-4.1');
  });

  test("the Composer's full review builds its smoke story from the user's request", async () => {
    fake.reset();
    const intent = 'raise three to thirty-three';
    fake.scriptRoles({
      planner: { text: JSON.stringify({ goal: 'Planner wording of the goal', steps: [{ id: 's1', title: 'Change three', detail: 'Set it.', files: ['a.ts'] }], filesToTouch: ['a.ts'], assumptions: [], risks: [] }) },
      implementer: { text: fence('a.ts', A_TS.replace('three = 3', 'three = 33').trimEnd()) },
      ...REVIEWS,
    });
    await driver.executeAsyncScript((p, done) => window.__velmarAutomation.editorTabs.getState().open(p).then(done, done), path.join(root, 'a.ts'));
    await waitFor(driver, () => document.querySelector('[data-testid="code-editor"]')?.dataset.path?.endsWith('/a.ts'), 15000);
    await driver.findElement(By.css('[data-testid="code-editor"] .view-lines')).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    // The dialog's code is fetched the first time it opens.
    await waitFor(driver, () => document.querySelector('textarea[aria-label="Composer request"]') !== null, 15000);
    const field = await driver.findElement(By.css('textarea[aria-label="Composer request"]'));
    await field.sendKeys(intent);
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await waitFor(driver, () => document.querySelector('[data-testid="composer-result"] [data-testid="uat-title"]') !== null, 60000);
    const card = await driver.executeScript(() => document.querySelector('[data-testid="uat-title"]').parentElement.innerText);
    assert.match(card, /Smoke test · a\.ts/);
    assert.ok(card.includes(`“${intent}”`), `the story states the request: ${card}`);
    assert.ok(!card.includes('Planner wording'), 'not the planner goal');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  });
});
