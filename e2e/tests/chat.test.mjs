// The chat in the real window: a /plan through the whole loop to an applied patch behind a
// checkpoint (the git CLI as the oracle), a rejected card that survives a restart, the agents
// view's switches and memory editor, the copy buttons against the X clipboard, and the
// conversation in both themes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { startFakeProvider } from '../../test/fake-provider/server.mjs';
import { capture, invoke, launch, openFolderInPage, openSettings, quit, resolves, waitFor } from '../lib/app.mjs';

const KEYS = { Anthropic: `sk-ant-e2e-${'a'.repeat(32)}`, OpenAI: `sk-e2e-${'o'.repeat(32)}` };

const A_TS = [
  '// greeting helpers',
  'export function greet(name: string): string {',
  '  return `Hello, ${name}!`;',
  '}',
  '',
  'export function farewell(name: string): string {',
  '  return `Goodbye, ${name}.`;',
  '}',
  '// end',
  '',
].join('\n');

// The project's own test: passes once src/a.ts has a shout helper.
const TEST_JS = `const src = require('fs').readFileSync(__dirname + '/src/a.ts', 'utf8');
if (!src.includes('export function shout')) { console.error('shout is missing'); process.exit(1); }
console.log('shout ok');
`;

// The implementer drops `farewell` while adding `shout`: the deletion guard must notice.
const SHOUTED = [
  '// greeting helpers',
  'export function greet(name: string): string {',
  '  return `Hello, ${name}!`;',
  '}',
  '',
  'export function shout(name: string): string {',
  '  return greet(name).toUpperCase();',
  '}',
  '// end',
  '',
].join('\n');

const PLAN = {
  goal: 'Add a shout helper',
  steps: [{ id: 's1', title: 'Add shout to src/a.ts', detail: 'Export a shout(name) helper beside greet.', files: ['src/a.ts'] }],
  filesToTouch: ['src/a.ts'],
  assumptions: ['TypeScript sources'],
  risks: [],
};

// As a model writes a file: its lines, each with its line break, then the closing fence on its own line.
const fence = (p, body) => '```velmar:update path="' + p + '"\n' + body + '```';
const git = (root, ...args) => execFileSync('git', args, { cwd: root }).toString();

function makeWorkspace() {
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), 'velmar-chat-')));
  mkdirSync(path.join(root, 'src'));
  writeFileSync(path.join(root, 'src/a.ts'), A_TS);
  writeFileSync(path.join(root, 'test.js'), TEST_JS);
  writeFileSync(path.join(root, 'package.json'), JSON.stringify({ name: 'chat-e2e', version: '1.0.0', scripts: { test: 'node test.js' } }, null, 2));
  git(root, '-c', 'init.defaultBranch=main', 'init', '-q');
  git(root, 'config', 'user.name', 'e2e');
  git(root, 'config', 'user.email', 'e2e@example.invalid');
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', 'base');
  return root;
}

/** Polls a page script (with arguments) until it returns something truthy. */
async function until(driver, script, args = [], timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await driver.executeScript(script, ...args).catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function untilNode(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await Promise.resolve().then(check).catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const chatText = (driver) => driver.executeScript(() => document.querySelector('[data-testid="message-list"]')?.innerText ?? '');

/** The button with exactly this text inside the last card that has one. */
async function clickLast(driver, label) {
  await until(driver, `return [...document.querySelectorAll('[data-testid="message-list"] button')].some((b) => b.textContent === arguments[0]);`, [label]);
  await driver.executeScript(
    `const all = [...document.querySelectorAll('[data-testid="message-list"] button')].filter((b) => b.textContent === arguments[0]);
     all[all.length - 1].scrollIntoView({ block: 'center' });`,
    label,
  );
  const buttons = await driver.findElements(By.xpath(`//*[@data-testid="message-list"]//button[normalize-space(.)="${label}"]`));
  await buttons[buttons.length - 1].click();
}

async function send(driver, text) {
  const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
  await input.click();
  await input.sendKeys(text);
  await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  await until(driver, `return document.querySelector('textarea[aria-label="Chat input"]').value === '';`);
}

async function pointProvidersAt(driver, fake) {
  await driver.executeScript(
    (a, o) => {
      const reg = window.__velmarAutomation.providers;
      reg.get('anthropic').setBaseURL(a);
      reg.get('openai').setBaseURL(o);
    },
    fake.anthropicBaseURL,
    fake.openaiBaseURL,
  );
}

async function typeKeys(driver) {
  await openSettings(driver);
  for (const [label, key] of Object.entries(KEYS)) {
    const field = await driver.findElement(By.css(`[aria-label="${label} API key"]`));
    if ((await field.getTagName()) === 'button') await field.click();
    await driver.findElement(By.css(`input[aria-label="${label} API key"]`)).clear();
    await driver.findElement(By.css(`input[aria-label="${label} API key"]`)).sendKeys(key);
    await driver.findElement(By.css('[role="dialog"] h2')).click();
  }
  await driver.findElement(By.css('[role="dialog"] button[title="Close"]')).click();
  await waitFor(driver, () => ['anthropic', 'openai'].every((id) => window.__velmarAutomation.providers.get(id).isConfigured()));
}

async function setTheme(driver, label) {
  await openSettings(driver);
  await driver.findElement(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="Theme"]')).click();
  await driver.findElement(By.xpath(`//*[@role="dialog"]//button[normalize-space(.)="${label}"]`)).click();
  await driver.findElement(By.css('[role="dialog"] button[title="Close"]')).click();
}

describe('the chat in the real window', () => {
  let driver;
  let fake;
  let root;
  let configDir;
  const shots = process.env.VELMAR_E2E_SHOTS ?? mkdtempSync(path.join(tmpdir(), 'velmar-chat-shots-'));
  const conversationFile = () => {
    const dir = path.join(configDir, 'conversations');
    const files = readdirSync(dir).filter((f) => /^[0-9a-f]{16}\.json$/.test(f));
    assert.equal(files.length, 1, `one conversation file in ${dir}`);
    return path.join(dir, files[0]);
  };
  const jq = (filter, file) => JSON.parse(execFileSync('jq', ['-c', filter, file]).toString());

  before(async () => {
    root = makeWorkspace();
    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await waitFor(driver, () => document.querySelector('[data-testid="chat-panel"]') !== null);
    configDir = path.join(process.env.XDG_CONFIG_HOME, await resolves(driver, 'plugin:app|identifier', {}));
    await typeKeys(driver);
    await openFolderInPage(driver, root, { returning: true });
    await pointProvidersAt(driver, fake);
  });

  after(async () => {
    await quit(driver);
    await fake?.close();
    console.log(`# screenshots in ${shots}`);
  });

  test('/plan → approve → guarded, reviewed patch → Show diff → Apply behind one checkpoint → tests', async () => {
    fake.scriptRoles({
      spec_expander: { text: 'Add an exported shout(name) helper to src/a.ts that upper-cases greet(name).' },
      planner: { text: JSON.stringify(PLAN) },
      implementer: { text: `Adds shout.\n\n${fence('src/a.ts', SHOUTED)}` },
      reviewer: { text: JSON.stringify({ verdict: 'approved', comments: 'Adds shout as asked.' }) },
      security: { text: JSON.stringify({ verdict: 'clean', findings: [] }) },
      qa: { text: JSON.stringify({ verdict: 'good', proposed_tests: [] }) },
    });
    await send(driver, '/plan Add a shout helper to src/a.ts');
    await clickLast(driver, 'Approve plan');
    await until(driver, () => !!document.querySelector('[data-testid="deletion-guard"]') && [...document.querySelectorAll('button')].some((b) => b.textContent === 'Apply patch'), [], 60000);

    // An export dropped from an otherwise kept file is a warning: its row opens on demand.
    const panel = await driver.findElement(By.css('[data-testid="deletion-guard"]'));
    const panelText = () => driver.executeScript((el) => el.innerText, panel);
    assert.match(await panelText(), /^Deletion guard: review before applying\nA deterministic diff against your current files found 1 concern\./);
    await panel.findElement(By.css('button[aria-expanded="false"]')).click();
    assert.match(await panelText(), /Symbols removed:\s*farewell/);
    const reviewer = fake.roleRecords.find((r) => r.role === 'reviewer');
    assert.ok(reviewer, 'the reviewer was asked');
    assert.ok(`${reviewer.system}\n${reviewer.user}`.includes('## Deletion-guard observations (deterministic pre-check)'), 'the reviewer saw the deletion observations');
    assert.deepEqual(fake.unmatched, []);

    await clickLast(driver, 'Show diff');
    await until(driver, () => !!document.querySelector('[data-testid="diff-viewer"] .monaco-diff-editor'));
    await until(driver, () => document.querySelector('[data-testid="diff-viewer"]').innerText.includes('farewell'));

    const before = {
      head: git(root, 'rev-parse', 'HEAD'),
      branch: git(root, 'symbolic-ref', 'HEAD'),
      index: readFileSync(path.join(root, '.git/index')),
      refs: git(root, 'for-each-ref', '--format=%(refname)', 'refs/velmar/cp/'),
    };
    assert.equal(before.refs, '');
    await clickLast(driver, 'Apply patch');
    await until(driver, () => /Tests · passed · exit 0/.test(document.querySelector('[data-testid="message-list"]').innerText), [], 60000);

    const refs = git(root, 'for-each-ref', '--format=%(refname)', 'refs/velmar/cp/').trim().split('\n').filter(Boolean);
    assert.equal(refs.length, 1, 'one new checkpoint');
    assert.equal(git(root, 'show', `${refs[0]}:src/a.ts`), A_TS, 'the checkpoint holds the old bytes');
    assert.equal(git(root, 'rev-parse', 'HEAD'), before.head);
    assert.equal(git(root, 'symbolic-ref', 'HEAD'), before.branch);
    assert.ok(readFileSync(path.join(root, '.git/index')).equals(before.index), 'the index is untouched');
    assert.equal(readFileSync(path.join(root, 'src/a.ts'), 'utf8'), SHOUTED);
    const text = await chatText(driver);
    assert.ok(text.includes(refs[0]), 'the result card names the ref');
    assert.match(text, /applied 1 op/);
    writeFileSync(path.join(shots, 'chat-dark.png'), await capture(driver, await driver.findElement(By.css('[data-testid="chat-panel"]'))));
  });

  test('a rejected patch card is saved in its state, without status cards', async () => {
    fake.scriptRoles({
      implementer: { text: fence('src/a.ts', SHOUTED.replace('Hello', 'Hi')) },
      reviewer: { text: JSON.stringify({ verdict: 'approved', comments: 'ok' }) },
    });
    await send(driver, '/fix Make greet say Hi');
    await until(driver, () => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Apply patch'), [], 60000);
    await clickLast(driver, 'Reject');
    await until(driver, () => [...document.querySelectorAll('[data-testid="message-list"] div')].some((d) => d.textContent === 'rejected' && d.className.includes('text-danger')));
    // The reject changes only the card's state; the debounced save must still write it.
    await untilNode(() => jq('[.[] | select(.card.kind == "patch") | .card.data.state]', conversationFile()).join() === 'applied,rejected', 'the rejected state on disk');
    assert.equal(jq('[.[] | select(.card.kind == "status")] | length', conversationFile()), 0);
    assert.equal(readFileSync(path.join(root, 'src/a.ts'), 'utf8'), SHOUTED, 'nothing of the rejected patch was written');
  });

  test('the agents view switches agents off and edits the project memory', async () => {
    await driver.findElement(By.css('button[aria-label="Agents"]')).click();
    await until(driver, () => !!document.querySelector('[data-testid="agents-view"]'));
    for (const name of ['Security', 'QA']) {
      await driver.findElement(By.css(`button[aria-label="${name} — disable"]`)).click();
      await until(driver, `return !!document.querySelector('button[aria-label="' + arguments[0] + ' — enable"]');`, [name]);
    }
    assert.equal(await driver.executeScript(() => document.querySelector('[data-testid="agents-enabled-count"]').innerText), '3 of 5 enabled');
    await untilNode(() => {
      const s = jq('.agents', path.join(configDir, 'settings.json'));
      return s.security === false && s.qa === false && s.reviewer === true;
    }, 'the switches in settings.json');

    await driver.findElement(By.xpath('//*[@data-testid="memory-panel"]//button[normalize-space(.)="Create memory file"]')).click();
    const area = await driver.findElement(By.css('textarea[aria-label="Memory text"]'));
    assert.match(await area.getAttribute('value'), /^# Project Memory/);
    // One key sequence per call: a chord's Control would otherwise stay held for the text.
    await area.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await area.sendKeys(Key.BACK_SPACE);
    await area.sendKeys('# Memory', Key.ENTER, '- Greetings end with an exclamation mark');
    assert.equal(await area.getAttribute('value'), '# Memory\n- Greetings end with an exclamation mark');
    await driver.findElement(By.xpath('//*[@data-testid="memory-panel"]//button[normalize-space(.)="Save"]')).click();
    const memory = path.join(root, '.velmar/MEMORY.md');
    await untilNode(() => readFileSync(memory, 'utf8') === '# Memory\n- Greetings end with an exclamation mark', '.velmar/MEMORY.md').catch(async (e) => {
      const shown = await driver.executeScript(() => document.querySelector('[data-testid="memory-panel"]').innerText);
      throw new Error(`${e.message}; on disk: ${JSON.stringify(readFileSync(memory, 'utf8'))}; panel: ${JSON.stringify(shown)}`);
    });
    await until(driver, () => document.querySelector('[data-testid="memory-text"]')?.textContent.includes('exclamation'));
  });

  test('after a restart the cards keep their states, the switches stay off, and copy reaches the X clipboard', async () => {
    await quit(driver);
    driver = null;
    // A welcome card restored with the conversation brings its copy buttons.
    const file = conversationFile();
    const list = JSON.parse(readFileSync(file, 'utf8'));
    const welcome = {
      summary: 'A tiny TypeScript library.',
      first_action: 'Run the tests',
      suggestions: [{ title: 'Run the tests', detail: 'node test.js', command: 'npm test -- --verbose' }],
      bootstrap_steps: [{ id: 'i', title: 'Install', detail: 'deps', command: 'npm install --no-fund', confidence: 'required' }],
      problem_summary: null,
    };
    list.push({ id: 'welcome00000000000000', role: 'assistant', content: '', card: { kind: 'first_steps', data: welcome } });
    writeFileSync(file, JSON.stringify(list, null, 2));

    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await until(driver, () => /Welcome — first look at this project/.test(document.querySelector('[data-testid="message-list"]')?.innerText ?? ''), [], 30000);
    const text = await chatText(driver);
    assert.match(text, /rejected/);
    assert.match(text, /Revert checkpoint/, 'the applied result still offers its revert');
    const states = await driver.executeScript(() =>
      [...document.querySelectorAll('[data-testid="message-list"] [data-card-tone="openai"]')]
        .map((c) => c.innerText.trim())
        .map((t) => (t.includes('Apply patch') ? 'pending' : /\nrejected$/.test(t) ? 'rejected' : /\napplied$/.test(t) ? 'applied' : t)),
    );
    assert.deepEqual(states, ['applied', 'rejected']);

    await driver.findElement(By.css('button[aria-label="Agents"]')).click();
    await until(driver, () => !!document.querySelector('[data-testid="agents-view"]'));
    for (const name of ['Security', 'QA']) {
      assert.equal(await driver.findElement(By.css(`button[aria-label="${name} — enable"]`)).getAttribute('aria-checked'), 'false');
    }
    assert.equal(await driver.findElement(By.css('button[aria-label="Correctness Reviewer — disable"]')).getAttribute('aria-checked'), 'true');

    await driver.findElement(By.css('button[title="Click to copy"]')).click();
    await untilNode(() => execFileSync('xclip', ['-o', '-selection', 'clipboard']).toString() === 'npm test -- --verbose', 'the suggestion on the clipboard');
    await until(driver, () => [...document.querySelectorAll('button')].some((b) => b.textContent.endsWith('✓ copied')));
    await driver.findElement(By.css('button[title="Copy command"]')).click();
    await untilNode(() => execFileSync('xclip', ['-o', '-selection', 'clipboard']).toString() === 'npm install --no-fund', 'the step command on the clipboard');
  });

  test('the conversation in both themes', async () => {
    const panel = () => driver.findElement(By.css('[data-testid="chat-panel"]'));
    await setTheme(driver, 'Light');
    await until(driver, () => !document.documentElement.classList.contains('dark'));
    writeFileSync(path.join(shots, 'chat-light.png'), await capture(driver, await panel()));
    writeFileSync(path.join(shots, 'window-light.png'), await capture(driver));
    await setTheme(driver, 'Dark');
    await until(driver, () => document.documentElement.classList.contains('dark'));
    writeFileSync(path.join(shots, 'chat-dark-restored.png'), await capture(driver, await panel()));
    const probe = await invoke(driver, 'get_workspace', {});
    assert.equal(probe.ok && probe.value, root, 'the workspace came back with the restart');
  });
});
