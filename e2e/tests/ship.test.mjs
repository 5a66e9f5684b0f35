// The Ship view in the real window, publishing real repositories made with the git CLI. The login
// profile of the throw-away HOME puts a fake `gh` and a fake `xdg-open` first on the PATH: both
// record their arguments, the fake `gh` creates "GitHub" repositories as bare repositories in a
// folder of the test, and no browser opens. Oracles: the git CLI on those repositories and the
// fakes' records. Run with SHELL=/bin/sh (a login sh reads ~/.profile).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { launch, openFolderInPage, quit, screenshot, until, waitFor } from '../lib/app.mjs';

const GIT_ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
const git = (cwd, ...args) => execFileSync('git', args, { cwd, env: GIT_ENV, encoding: 'utf8' });

// A repository with one commit and a committer of its own, so the app's git needs no global setup.
function makeRepo(dir) {
  git(dir, 'init', '-q', '-b', 'main');
  git(dir, 'config', 'user.name', 'Ship Test');
  git(dir, 'config', 'user.email', 'ship@example.invalid');
  execFileSync('sh', ['-c', 'printf "hello\\n" > README.md && printf ".velmar/\\n" > .gitignore'], { cwd: dir });
  git(dir, 'add', '-A');
  git(dir, 'commit', '-q', '-m', 'first');
}

// Each call appends its arguments, one a line, then "--end--" and the folder it ran in.
const recorder = (log) => `log='${log}'
{ for a in "$@"; do printf '%s\\n' "$a"; done; printf -- '--end--\\n'; pwd; } >> "$log"
`;

const fakeGh = (control) => `#!/bin/sh
${recorder(`${control}/gh.log`)}
case "$1 $2" in
  "auth status") echo "Logged in to github.com account octo" >&2; exit 0;;
  "api user") echo octo; exit 0;;
  "api --paginate") printf 'acme\\nwidgets\\n'; exit 0;;
  "repo create")
    # As the real client does with --source . --push --remote origin, against a local "GitHub".
    bare='${control}/github/'"$3"'.git'
    mkdir -p "$bare" && git init -q --bare -b main "$bare" || exit 1
    git remote add origin "$bare" && git push -q -u origin HEAD || exit 1
    echo "✓ Created repository $3 on GitHub"; exit 0;;
esac
echo "fake gh: unexpected $*" >&2; exit 2
`;

const fakeOpener = (control) => `#!/bin/sh
${recorder(`${control}/xdg-open.log`)}
`;

/** The fake's calls, each {args, cwd}. */
async function calls(control, name) {
  const file = path.join(control, `${name}.log`);
  if (!existsSync(file)) return [];
  const lines = (await readFile(file, 'utf8')).split('\n');
  const all = [];
  let args = [];
  for (let i = 0; i < lines.length; i++) {
    if (lines[i] === '--end--') {
      all.push({ args, cwd: lines[i + 1] });
      args = [];
      i++;
    } else if (lines[i] !== '' || i < lines.length - 1) {
      args.push(lines[i]);
    }
  }
  return all;
}

const shipText = (driver) => driver.executeScript(() => document.querySelector('[data-testid="ship-view"]')?.textContent ?? '');
const rowText = (driver, label) =>
  driver.executeScript((l) => document.querySelector(`[data-testid="ship-row-${l}"] span:last-child`)?.textContent ?? null, label);
const historyTitles = (driver) =>
  driver.executeScript(() => [...document.querySelectorAll('[data-testid="ship-history-item"]')].map((i) => i.textContent));

async function clickButton(driver, label) {
  await driver.findElement(By.xpath(`//*[@data-testid="ship-view"]//button[normalize-space(.)="${label}"]`)).click();
}

describe('the Ship view in the real window', () => {
  let driver;
  let control;
  let skipReason = null;
  const home = os.homedir();
  const profiles = ['.profile', '.zprofile'].map((f) => path.join(home, f));

  before(async () => {
    // Only the throw-away HOME of e2e/run.sh may get a profile written into it.
    if (!/velmar-e2e\./.test(home)) {
      skipReason = `HOME ${home} is not the throw-away home of e2e/run.sh`;
      return;
    }
    control = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-ship-')));
    const bin = path.join(control, 'bin');
    await mkdir(bin);
    await writeFile(path.join(bin, 'gh'), fakeGh(control));
    await writeFile(path.join(bin, 'xdg-open'), fakeOpener(control));
    await chmod(path.join(bin, 'gh'), 0o755);
    await chmod(path.join(bin, 'xdg-open'), 0o755);
    for (const f of profiles) await writeFile(f, `PATH='${bin}':"$PATH"\nexport PATH\n`);
    driver = await launch();
    assert.ok(await driver.executeScript(() => !!window.__velmarAutomation), 'the page exposes its stores under automation');
  });

  after(async () => {
    await quit(driver);
    for (const f of profiles) await rm(f, { force: true });
    if (control) await rm(control, { recursive: true, force: true });
  });

  async function openInShip(dir) {
    await openFolderInPage(driver, dir, { returning: true });
    await driver.findElement(By.css('button[aria-label="Ship"]')).click();
    await waitFor(driver, () => document.querySelector('[data-testid="side-panel"]')?.dataset.view === 'ship');
  }

  test('Commit & Push with Ctrl+Enter commits every change and pushes it to the remote', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const base = path.join(control, 'commit');
    const work = path.join(base, 'work');
    const remote = path.join(base, 'remote.git');
    await mkdir(work, { recursive: true });
    git(base, 'init', '-q', '--bare', '-b', 'main', remote);
    makeRepo(work);
    git(work, 'remote', 'add', 'origin', remote);
    git(work, 'push', '-q', '-u', 'origin', 'main');
    await writeFile(path.join(work, 'README.md'), 'hello, shipped\n');
    await writeFile(path.join(work, 'new file.txt'), 'new\n');

    await openInShip(work);
    await until(async () => (await rowText(driver, 'changes')) === '2 files pending', 'the pending changes');
    assert.equal(await rowText(driver, 'branch'), 'main');
    assert.equal(await rowText(driver, 'remote'), remote);

    // A message a shell would expand, were it not quoted.
    const message = `Ship it: "quoted" $(touch pwned) \`touch pwned2\` & it's done`;
    const box = await driver.findElement(By.css('textarea[placeholder="what changed and why"]'));
    await box.click();
    await box.sendKeys(message);
    await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => (await historyTitles(driver)).includes('Committed and pushed▸'), 'the commit to be recorded');

    assert.equal(git(base, `--git-dir=${remote}`, 'log', '-1', '--format=%B').trimEnd(), message);
    assert.deepEqual(git(base, `--git-dir=${remote}`, 'show', '--name-only', '--format=', 'HEAD').trim().split('\n').sort(), ['README.md', 'new file.txt']);
    assert.equal(existsSync(path.join(work, 'pwned')) || existsSync(path.join(work, 'pwned2')), false);
    await until(async () => (await rowText(driver, 'changes')) === 'clean', 'the refreshed status');
    assert.ok((await shipText(driver)).includes('Nothing to commit — workspace is clean.'));
    assert.equal(await box.getAttribute('value'), '');
  });

  test('Create & Push runs gh with the chosen owner, name and visibility, then shows the new remote', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const work = path.join(control, 'Shop-Front');
    await mkdir(work);
    makeRepo(work);

    await openInShip(work);
    await until(async () => (await rowText(driver, 'remote')) === 'none', 'the status without a remote');
    await clickButton(driver, 'Create GitHub repo');
    // The owner box reads "loading accounts…" until gh has answered, then becomes a choice.
    const owner = await until(
      async () => (await driver.findElements(By.css('[data-testid="ship-create-form"] button[title="owner"]')))[0],
      'the owners',
    );
    assert.equal(await driver.executeScript((el) => el.textContent, owner), 'octo  (personal)');
    await owner.click();
    await driver.findElement(By.xpath('//*[@role="option"][starts-with(normalize-space(.), "acme")]')).click();
    const name = await driver.findElement(By.css('#ship-repo-name'));
    assert.equal(await name.getAttribute('value'), 'shop-front');
    await driver.findElement(By.xpath('//label[normalize-space(.)="Private"]/input')).click();
    await clickButton(driver, 'Create & Push');

    await until(async () => (await historyTitles(driver)).includes('Created public repo: acme/shop-front▸'), 'the creation to be recorded');
    const created = (await calls(control, 'gh')).filter((c) => c.args[0] === 'repo');
    assert.deepEqual(created, [
      { args: ['repo', 'create', 'acme/shop-front', '--public', '--source', '.', '--push', '--remote', 'origin'], cwd: work },
    ]);
    const bare = path.join(control, 'github', 'acme', 'shop-front.git');
    assert.equal(git(work, `--git-dir=${bare}`, 'log', '-1', '--format=%s'), 'first\n');
    await until(async () => (await rowText(driver, 'remote')) === bare, 'the new remote in the view');
    assert.equal(await driver.executeScript(() => document.querySelector('[data-testid="ship-create-form"]')), null);
  });

  test('Connect with a remote that carries a token opens the import page without it', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const work = path.join(control, 'connect');
    await mkdir(work);
    makeRepo(work);
    const secret = 'ghp_e2eSECRET0123456789';
    git(work, 'remote', 'add', 'origin', `https://octo:${secret}@github.com/acme/app.git`);

    await openInShip(work);
    await until(async () => (await rowText(driver, 'remote')) === 'https://github.com/acme/app.git', 'the remote without its token');
    await clickButton(driver, 'Connect to Vercel →');
    const expected = 'https://vercel.com/new/import?s=https%3A%2F%2Fgithub.com%2Facme%2Fapp';
    const opened = await until(async () => {
      const c = await calls(control, 'xdg-open');
      return c.length ? c : null;
    }, 'the browser to be asked');
    assert.deepEqual(opened.map((c) => c.args), [[expected]]);
    await until(async () => (await historyTitles(driver)).some((h) => h.startsWith('Opened Vercel import')), 'the entry');

    // The entry's link goes to the system's browser again, never into the window.
    await driver.findElement(By.css('[data-testid="ship-history-item"] a')).click();
    await until(async () => (await calls(control, 'xdg-open')).length === 2, 'the link to open');
    assert.deepEqual((await calls(control, 'xdg-open')).map((c) => c.args), [[expected], [expected]]);
    assert.equal(await driver.executeScript(() => location.origin), 'velmar://localhost');
    const everything = await driver.executeScript(() => document.documentElement.outerHTML);
    assert.equal(everything.includes(secret), false, 'the token is nowhere in the page');
    assert.equal((await readFile(path.join(control, 'xdg-open.log'), 'utf8')).includes(secret), false);

    // The view in both themes, with an entry open.
    await driver.findElement(By.css('[data-testid="ship-history-title"]')).click();
    await waitFor(driver, () => document.querySelector('[data-testid="ship-history-item"] pre') !== null);
    await driver.executeScript(() => document.querySelector('[data-testid="ship-history"]').scrollIntoView({ block: 'end' }));
    for (const theme of ['light', 'dark']) {
      await driver.executeScript((th) => window.__velmarAutomation.settings.getState().setTheme(th), theme);
      await until(
        async () => (await driver.executeScript(() => document.documentElement.classList.contains('dark'))) === (theme === 'dark'),
        `the ${theme} theme`,
      );
      await screenshot(driver, `ship-${theme}.png`);
    }
  });
});
