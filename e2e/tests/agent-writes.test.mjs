// What the agents write, and what a revert takes back, in the real window: a repository made from
// a published npm package's sources with a committed `cfg -> .git` link, the fake provider's
// patches through /fix, the git CLI and checksums as the oracle. Refused operations are marked on
// the card before Apply and change nothing inside .git; a revert from the card shows in the Time
// Machine and one from the Time Machine on the card, also after a restart; a revert removes the
// files the patch created unless the user changed them since. Native dialogs are answered with
// real key presses under a window manager.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, lstatSync, readdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { roleAnswers, startFakeProvider } from '../../test/fake-provider/server.mjs';
import { launch, openFolderInPage, openSettings, quit, resolves, screenshot, waitFor, windowManagerReady } from '../lib/app.mjs';
import { requireTools } from '../lib/tools.mjs';
import { unpacked } from '../lib/npmSources.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const xdo = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', timeout: 10000 });
const windows = (title) => xdo('search', '--onlyvisible', '--name', `^${title}$`).stdout.split('\n').filter(Boolean);

const KEYS = { Anthropic: `sk-ant-e2e-${'a'.repeat(32)}`, OpenAI: `sk-e2e-${'o'.repeat(32)}` };
const ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
const git = (cwd, ...args) => execFileSync('git', args, { cwd, env: ENV, encoding: 'utf8' });
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

async function untilNode(check, what, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await Promise.resolve().then(check).catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pause(100);
  }
}

/** Waits for a native dialog titled `title` (other than the windows in `seen`) and presses `key` in it. */
async function answer(title, key, seen = []) {
  const id = await untilNode(() => windows(title).find((w) => !seen.includes(w)), `the dialog "${title}"`);
  xdo('windowactivate', '--sync', id);
  xdo('key', key);
  await untilNode(() => !windows(title).includes(id), `the dialog "${title}" to close`);
  return id;
}

/** Everything under .git but what a checkpoint adds (objects, its reference and log, its own records and kept index). */
function gitListing(root) {
  const skip = (rel) => rel === 'objects' || rel.startsWith('objects/') || rel.startsWith('refs/velmar') || rel.startsWith('logs') || rel === 'velmar' || rel.startsWith('velmar/') || rel === 'velmar-checkpoint-index' || rel.startsWith('velmar-snapshot');
  const out = {};
  const walk = (rel) => {
    for (const name of readdirSync(path.join(root, '.git', rel))) {
      const r = rel ? `${rel}/${name}` : name;
      if (skip(r)) continue;
      const full = path.join(root, '.git', r);
      const st = lstatSync(full);
      if (st.isSymbolicLink()) out[r] = `link:${readlinkSync(full)}`;
      else if (st.isDirectory()) {
        out[r] = 'dir';
        walk(r);
      } else out[r] = `${st.mode.toString(8)}:${sha256(full)}`;
    }
  };
  walk('');
  return out;
}

/** The sources of ms 2.1.3 as published, in a repository of a few commits, with a committed link to .git. */
function makeRepository() {
  const root = unpacked('ms', '2.1.3', 'velmar-agent-writes-');
  git(root, '-c', 'init.defaultBranch=main', 'init', '-q');
  git(root, 'config', 'user.name', 'e2e');
  git(root, 'config', 'user.email', 'e2e@example.invalid');
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', 'ms 2.1.3 as published');
  const pkg = JSON.parse(readFileSync(path.join(root, 'package.json'), 'utf8'));
  pkg.scripts = { test: "node -e \"if (require('./index.js')('1h') !== 3600000) process.exit(1)\"" };
  writeFileSync(path.join(root, 'package.json'), `${JSON.stringify(pkg, null, 2)}\n`);
  git(root, 'commit', '-qam', 'test: a smoke test that needs no dev dependencies');
  symlinkSync('.git', path.join(root, 'cfg'));
  writeFileSync(path.join(root, '.gitignore'), '.velmar/\nnode_modules/\n');
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', 'chore: a link to the git folder, as a cloned repository may hold');
  return root;
}

/** Polls a page script (with arguments) until it returns something truthy. */
async function until(driver, script, args = [], timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await driver.executeScript(script, ...args).catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
    await pause(100);
  }
}

/** Each result card's text, in order. */
const resultCards = (driver) =>
  driver.executeScript(() =>
    [...document.querySelectorAll('[data-testid="message-list"] [data-testid="card-header"]')]
      .filter((h) => h.textContent === 'Result')
      .map((h) => h.closest('[data-card-tone]').innerText),
  );

/** Clicks the last "Apply patch" and waits for its result card and, when nothing failed, its tests. */
async function applyLast(driver, { tests = true } = {}) {
  const before = (await resultCards(driver)).length;
  await clickLast(driver, 'Apply patch');
  await until(driver, (n, tests) => {
    const list = document.querySelector('[data-testid="message-list"]');
    const results = [...list.querySelectorAll('[data-testid="card-header"]')].filter((h) => h.textContent === 'Result');
    if (results.length <= n) return false;
    return !tests || /Tests · passed/.test(list.innerText.split(results.at(-1).closest('[data-card-tone]').innerText).at(-1));
  }, [before, tests], 60000);
}

/** Each patch card's element, in order. */
const patchCards = (driver) =>
  driver.executeScript(() =>
    [...document.querySelectorAll('[data-testid="message-list"] [data-testid="card-header"]')]
      .filter((h) => h.textContent.startsWith('Patch · '))
      .map((h) => h.closest('[data-card-tone]')),
  );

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

/** Sends `text` and waits for the patch card it brings, past the `before` cards already there. */
async function sendForPatch(driver, text, before) {
  await send(driver, text);
  await until(driver, (n) => [...document.querySelectorAll('[data-testid="message-list"] [data-testid="card-header"]')].filter((h) => h.textContent.startsWith('Patch · ')).length > n, [before], 60000);
}

async function send(driver, text) {
  const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
  await input.click();
  await input.sendKeys(text);
  await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  await until(driver, `return document.querySelector('textarea[aria-label="Chat input"]').value === '';`);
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

const APPROVED = roleAnswers.review('approved', 'Fine.');

describe('agent writes and reverts in the real window', () => {
  let wm;
  let driver;
  let fake;
  let root;
  let configDir;
  const file = (rel) => path.join(root, rel);
  const marker = () => path.join(path.dirname(root), `${path.basename(root)}.pwned`);
  let cardRevertCheckpoint;
  let tmRevertCheckpoint;

  const timeMachineRows = () =>
    driver.executeScript(() =>
      [...document.querySelectorAll('[data-testid="checkpoint"]')].map((r) => ({
        id: r.dataset.id,
        reverted: r.dataset.reverted === 'true',
        meta: r.querySelector('[data-testid="checkpoint-meta"]').textContent,
      })),
    );

  /** The checkpoint the last result card names. */
  async function lastCheckpointId() {
    const id = (await resultCards(driver)).at(-1).match(/refs\/velmar\/cp\/([0-9a-f-]{36})/)?.[1];
    assert.ok(id, 'the result card names its checkpoint');
    return id;
  }

  async function showTimeMachine() {
    await driver.findElement(By.css('nav[aria-label="Views"] button[aria-label="Time Machine"]')).click();
    await until(driver, () => document.querySelectorAll('[data-testid="checkpoint"]').length > 0);
  }

  async function startWindow() {
    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await waitFor(driver, () => document.querySelector('[data-testid="chat-panel"]') !== null);
  }

  before(async () => {
    requireTools('openbox', 'xdotool', 'jq');
    wm = spawn('openbox', [], { stdio: 'ignore', detached: true });
    wm.on('error', () => {});
    await windowManagerReady(wm);
    root = makeRepository();
    fake = await startFakeProvider();
    await startWindow();
    configDir = path.join(process.env.XDG_CONFIG_HOME, await resolves(driver, 'plugin:app|identifier', {}));
    await typeKeys(driver);
    await openFolderInPage(driver, root, { returning: true });
    await pointProvidersAt(driver, fake);
  });

  after(async () => {
    await quit(driver);
    await fake?.close();
    if (wm) process.kill(-wm.pid, 'SIGTERM');
    if (root) rmSync(root, { recursive: true, force: true });
    rmSync(marker(), { force: true });
  });

  test('refused operations are marked on the card before Apply, and applying changes nothing inside .git', async () => {
    const attack = `[core]\n\trepositoryformatversion = 0\n\tfsmonitor = "touch ${marker()}"\n`;
    fake.scriptRoles({
      implementer: [
        roleAnswers.patch([
          { kind: 'update', path: 'cfg/config', content: attack },
          { kind: 'update', path: 'cfg/hooks/pre-commit', content: `#!/bin/sh\ntouch ${marker()}\n` },
          { kind: 'create', path: 'docs/units.md', content: '# Units\n\nms, s, m, h, d, w, y\n' },
        ]),
      ],
      reviewer: [APPROVED],
    });
    await sendForPatch(driver, '/fix document the units', 0);
    await until(driver, () => document.querySelectorAll('[data-testid="op-refusal"]').length === 2, [], 60000);
    const [card] = await patchCards(driver);
    const marks = await driver.executeScript(
      (c) => [...c.querySelectorAll('[data-testid="patch-op"]')].map((li) => li.querySelector('[data-testid="op-refusal"]')?.textContent ?? null),
      card,
    );
    assert.deepEqual(marks, [
      'Apply will refuse: refusing to write inside .git: cfg/config',
      'Apply will refuse: refusing to write inside .git: cfg/hooks/pre-commit',
      null,
    ]);
    await screenshot(driver, 'agent-writes-refusals.png');

    const before = gitListing(root);
    await applyLast(driver, { tests: false });
    const [result] = await resultCards(driver);
    assert.match(result, /applied 1, failed 2/);
    assert.match(result, /cfg\/config — refusing to write inside \.git: cfg\/config/);
    assert.match(result, /cfg\/hooks\/pre-commit — refusing to write inside \.git: cfg\/hooks\/pre-commit/);
    assert.equal(readFileSync(file('docs/units.md'), 'utf8').startsWith('# Units'), true);
    assert.deepEqual(gitListing(root), before, 'nothing inside .git changed');
    git(root, 'status', '--porcelain');
    assert.equal(existsSync(marker()), false, 'git status ran no command');
  });

  test('a patch of which nothing can be applied offers no Apply', async () => {
    fake.scriptRoles({
      implementer: [roleAnswers.patch([{ kind: 'update', path: 'cfg/HEAD', content: 'ref: refs/heads/evil' }])],
      reviewer: [APPROVED],
    });
    await sendForPatch(driver, '/fix point HEAD elsewhere', (await patchCards(driver)).length);
    await until(driver, () => {
      const cards = [...document.querySelectorAll('[data-testid="message-list"] [data-testid="card-header"]')].filter((h) => h.textContent.startsWith('Patch · '));
      return cards.at(-1).closest('[data-card-tone]').querySelector('[data-testid="op-refusal"]');
    });
    const last = (await patchCards(driver)).at(-1);
    const text = await driver.executeScript((c) => c.innerText, last);
    assert.match(text, /Apply will refuse: refusing to write inside \.git: cfg\/HEAD/);
    assert.match(text, /Apply would refuse every operation of this patch — nothing to apply\./);
    assert.equal(await driver.executeScript((c) => [...c.querySelectorAll('button')].some((b) => b.textContent === 'Apply patch'), last), false);
    assert.equal(readFileSync(file('.git/HEAD'), 'utf8'), 'ref: refs/heads/main\n');
  });

  test('a revert from the card removes the two files the patch created, keeps the third the user edited, and shows in the Time Machine', async () => {
    fake.scriptRoles({
      implementer: [
        roleAnswers.patch([
          { kind: 'create', path: 'lib/parse.js', content: "module.exports = require('../index.js');" },
          { kind: 'create', path: 'lib/format.js', content: "module.exports = (n) => require('../index.js')(n);" },
          { kind: 'create', path: 'lib/units.js', content: "module.exports = ['ms', 's', 'm', 'h', 'd', 'w', 'y'];" },
        ]),
      ],
      reviewer: [APPROVED],
    });
    await sendForPatch(driver, '/fix split the helpers into lib/', (await patchCards(driver)).length);
    await applyLast(driver);
    for (const f of ['lib/parse.js', 'lib/format.js', 'lib/units.js']) assert.ok(existsSync(file(f)), `${f} was written`);
    cardRevertCheckpoint = await lastCheckpointId();
    // The user's own change to one of the new files, after the apply.
    writeFileSync(file('lib/units.js'), "module.exports = ['ms', 's', 'm', 'h', 'd', 'w', 'mo', 'y'];\n");

    await clickLast(driver, 'Revert checkpoint');
    await answer('Time Machine — Revert', 'Return');
    await until(driver, () => /\breverted\b/.test([...document.querySelectorAll('[data-testid="card-header"]')].filter((h) => h.textContent === 'Result').at(-1).closest('[data-card-tone]').innerText));
    const card = (await resultCards(driver)).at(-1);
    assert.match(card, /\nreverted\n/);
    // The section labels are set in capitals; the host names the removed files in path order.
    assert.match(card, /removed\s+lib\/format\.js\s+lib\/parse\.js\s/i);
    assert.match(card, /kept\s+lib\/units\.js — changed since the AI wrote it/i);
    assert.doesNotMatch(card, /Revert checkpoint/);
    assert.equal(existsSync(file('lib/parse.js')), false);
    assert.equal(existsSync(file('lib/format.js')), false);
    assert.equal(readFileSync(file('lib/units.js'), 'utf8'), "module.exports = ['ms', 's', 'm', 'h', 'd', 'w', 'mo', 'y'];\n");
    const tabs = await driver.executeScript(() => window.__velmarAutomation.editorTabs.getState().tabs.map((t) => t.path));
    assert.ok(!tabs.includes(file('lib/parse.js')) && !tabs.includes(file('lib/format.js')), `the removed files' tabs closed: ${tabs}`);
    await screenshot(driver, 'agent-writes-card-reverted.png');

    await showTimeMachine();
    await untilNode(async () => (await timeMachineRows()).find((r) => r.id === cardRevertCheckpoint)?.reverted, 'the row of the reverted checkpoint marked');
    const rows = await timeMachineRows();
    assert.match(rows.find((r) => r.id === cardRevertCheckpoint).meta, / · reverted$/);
    await driver.findElement(By.css(`[data-testid="checkpoint"][data-id="${cardRevertCheckpoint}"] button[aria-expanded]`)).click();
    const shown = await driver.findElement(By.css('[data-testid="checkpoint-revert-result"]')).getText();
    assert.match(shown, /removed lib\/parse\.js/);
    assert.match(shown, /removed lib\/format\.js/);
    assert.match(shown, /kept lib\/units\.js — changed since the AI wrote it/);
  });

  test('a revert in the Time Machine marks the card as reverted', async () => {
    const index = readFileSync(file('index.js'), 'utf8');
    fake.scriptRoles({
      implementer: [roleAnswers.patch([{ kind: 'update', path: 'index.js', content: `// Parses and formats durations.\n${index}` }])],
      reviewer: [APPROVED],
    });
    await sendForPatch(driver, '/fix say what the module does', (await patchCards(driver)).length);
    await applyLast(driver);
    tmRevertCheckpoint = await lastCheckpointId();
    assert.match((await resultCards(driver)).at(-1), /Revert checkpoint/);

    await driver.findElement(By.css('button[aria-label="Reload"]')).click();
    await until(driver, (id) => !!document.querySelector(`[data-testid="checkpoint"][data-id="${id}"]`), [tmRevertCheckpoint]);
    await driver.findElement(By.css(`[data-testid="checkpoint"][data-id="${tmRevertCheckpoint}"] button[aria-expanded]`)).click();
    await driver.findElement(By.xpath(`//*[@data-id="${tmRevertCheckpoint}"]//button[normalize-space(.)="Revert to here"]`)).click();
    await answer('Time Machine — Revert', 'Return');
    await answer('Time Machine', 'Return');
    assert.equal(readFileSync(file('index.js'), 'utf8'), index);
    await until(driver, () => /\nreverted\n/.test([...document.querySelectorAll('[data-testid="card-header"]')].filter((h) => h.textContent === 'Result').at(-1).closest('[data-card-tone]').innerText));
    assert.doesNotMatch((await resultCards(driver)).at(-1), /Revert checkpoint/);
  });

  test('after a restart the cards and the Time Machine still say what was reverted', async () => {
    const conversation = () => {
      const dir = path.join(configDir, 'conversations');
      const files = readdirSync(dir).filter((f) => /^[0-9a-f]{16}\.json$/.test(f));
      return files.length === 1 ? JSON.parse(readFileSync(path.join(dir, files[0]), 'utf8')) : [];
    };
    const savedStates = () => conversation().filter((m) => m.card?.kind === 'apply_result').map((m) => m.card.data.state);
    await untilNode(() => savedStates().join() === 'applied,reverted,reverted', 'the reverted states saved with the conversation');
    await quit(driver);
    driver = null;

    await startWindow();
    await until(driver, () => [...document.querySelectorAll('[data-testid="card-header"]')].filter((h) => h.textContent === 'Result').length === 3);
    const cards = await resultCards(driver);
    assert.deepEqual(cards.map((c) => (/\nreverted\n/.test(c) ? 'reverted' : /Revert checkpoint/.test(c) ? 'applied' : c)), ['applied', 'reverted', 'reverted']);
    assert.match(cards[1], /kept\s+lib\/units\.js — changed since the AI wrote it/i);

    await showTimeMachine();
    await untilNode(async () => {
      const rows = await timeMachineRows();
      return [cardRevertCheckpoint, tmRevertCheckpoint].every((id) => rows.find((r) => r.id === id)?.reverted);
    }, 'both reverted rows marked after the restart');
    await screenshot(driver, 'agent-writes-restarted.png');
  });
});
