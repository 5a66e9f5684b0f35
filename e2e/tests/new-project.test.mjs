// The new-project dialog in the real window with a stand-in generator: the login profile of the
// throw-away HOME puts a fake `npx` first on the PATH, so no template is fetched. The fake writes
// package.json early and keeps working, as real generators do while they install packages.
// Run with SHELL=/bin/sh (a login sh reads ~/.profile; zsh's ~/.zprofile is written too).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { closeFolderInPage, launch, quit, screenshot, until, waitFor } from '../lib/app.mjs';

// npx -y <package> [create] <name> ...: a project with package.json at once, then a name with
// "fail" exits 3; any other keeps "installing" until the test releases it, and finishes with
// src/index.js.
const fakeNpx = (control) => `#!/bin/sh
[ "$1" = "-y" ] && shift
pkg=$1; shift
[ "$pkg" = sv ] && shift
name=$1
echo "fake-npx: creating $name with $pkg"
# As the real Vite generator does: a question, unless told to take the defaults.
case " $* " in
  *" --no-interactive "*) ;;
  *) printf '\\033[?25l\\033[36m◆\\033[39m  Which linter?\\n'; read -r answer; echo "fake-npx: answered $answer";;
esac
printf '\\033[?25l\\033[32m✔\\033[0m Scaffolding\\r\\033[2K\\033[32m✔\\033[0m Scaffolded\\033[?25h\\n'
mkdir -p "$name"
echo $$ > '${control}'/"$name.pid"
printf '{\\n  "name": "%s",\\n  "private": true\\n}\\n' "$name" > "$name/package.json"
echo "fake-npx: wrote package.json"
case "$name" in *fail*) echo "npm ERR! could not install dependencies"; exit 3;; esac
i=0
while [ ! -e '${control}/release' ] && [ $i -lt 300 ]; do
  i=$((i+1)); echo "fake-npx: installing packages, tick $i"; sleep 1
done
mkdir -p "$name/src"
echo 'console.log("hello")' > "$name/src/index.js"
echo "fake-npx: done"
`;

const DIALOG = '[role="dialog"][aria-label="Create new project"]';

const dialogState = (driver) =>
  driver.executeScript((sel) => {
    const d = document.querySelector(sel);
    if (!d) return null;
    const buttons = [...d.querySelectorAll('button')].map((b) => b.textContent.trim());
    return {
      log: d.querySelector('[data-testid="scaffold-log"]')?.textContent ?? '',
      alert: d.querySelector('[role="alert"] > div')?.textContent ?? null,
      text: d.textContent,
      stop: buttons.includes('Stop'),
      creating: buttons.includes('Creating…'),
    };
  }, DIALOG);

const workspaceRoot = (driver) => driver.executeScript(() => window.__velmarAutomation.workspace.getState().root);

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe('new-project dialog', () => {
  let driver;
  let control;
  let projects;
  let skipReason = null;
  const home = os.homedir();
  const profiles = ['.profile', '.zprofile'].map((f) => path.join(home, f));

  before(async () => {
    // Only the throw-away HOME of e2e/run.sh may get a profile written into it.
    if (!/velmar-e2e\./.test(home)) {
      skipReason = `HOME ${home} is not the throw-away home of e2e/run.sh`;
      return;
    }
    control = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-newproj-')));
    const bin = path.join(control, 'bin');
    await mkdir(bin);
    await writeFile(path.join(bin, 'npx'), fakeNpx(control));
    await chmod(path.join(bin, 'npx'), 0o755);
    for (const f of profiles) await writeFile(f, `PATH='${bin}':"$PATH"\nexport PATH\n`);
    projects = path.join(home, 'Projects');

    driver = await launch();
    await closeFolderInPage(driver);
  });

  after(async () => {
    await quit(driver);
    for (const f of profiles) await rm(f, { force: true });
    if (control) await rm(control, { recursive: true, force: true });
  });

  async function openDialogAndName(name) {
    if (!(await dialogState(driver))) {
      await driver.findElement(By.xpath('//button[.="Create New Project"]')).click();
      await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Create new project"]') !== null);
    }
    const d = await driver.findElement(By.css(DIALOG));
    // The default parent folder is HOME/Projects; the native picker is not driven here.
    await until(async () => (await d.getText()).includes(projects), 'the default parent folder');
    await d.findElement(By.xpath('.//button[.//span[.="Vite + React"]]')).click();
    const field = await d.findElement(By.css('input[aria-label="Project name"]'));
    await field.click();
    // One key sequence per call: WebKitWebDriver drops text that follows a chord in the same call.
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await field.sendKeys(Key.BACK_SPACE);
    await field.sendKeys(name);
    assert.equal(await field.getAttribute('value'), name);
    assert.equal(await d.findElement(By.css('[data-testid="scaffold-command"]')).getText(), `npx -y create-vite@latest '${name}' --template react-ts --no-interactive`);
    assert.ok((await d.getText()).includes(`Will create ${projects}/${name}`));
    return d;
  }

  test('a generator that fails after writing package.json shows the failure and opens nothing', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const name = 'velmar-fail';
    const d = await openDialogAndName(name);
    await d.findElement(By.xpath('.//button[.="Create"]')).click();
    const state = await until(async () => {
      const s = await dialogState(driver);
      return s?.alert ? s : null;
    }, 'the failure');
    assert.equal(state.alert, 'The generator failed (exit code 3). Its last lines are below.');
    assert.match(state.log, /npm ERR! could not install dependencies/);
    assert.equal(state.stop, false);
    assert.ok(existsSync(path.join(projects, name, 'package.json')));
    assert.equal(await workspaceRoot(driver), null);
    await screenshot(driver, 'new-project-failed.png');
  });

  test('the session lives until the generator has finished, then the folder opens', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const name = 'velmar-ok';
    const target = path.join(projects, name);
    const d = await openDialogAndName(name);
    await d.findElement(By.xpath('.//button[.="Create"]')).click();

    // Ticks come a second apart after package.json: by the third, a dialog that ended the
    // session on package.json's appearance would have killed the generator.
    const running = await until(async () => {
      const s = await dialogState(driver);
      return s && /tick 3\b/.test(s.log) ? s : null;
    }, 'the generator to keep running past package.json');
    assert.ok(existsSync(path.join(target, 'package.json')));
    assert.equal(existsSync(path.join(target, 'src', 'index.js')), false);
    // No question was asked, and the log is plain text.
    assert.doesNotMatch(running.log, /Which linter|answered/);
    assert.match(running.log, /✔ Scaffolded/);
    assert.doesNotMatch(running.log, /\x1b|\[\?25[lh]|Scaffolding\b/);
    assert.match(running.text, /Scaffolding… this usually takes 60–120 seconds\./);
    assert.equal(running.stop, true);
    assert.equal(running.creating, true);
    assert.equal(running.alert, null);
    const pid = Number((await readFile(path.join(control, `${name}.pid`), 'utf8')).trim());
    assert.equal(alive(pid), true, 'the generator is still running');
    assert.equal(await workspaceRoot(driver), null, 'nothing opens while the generator runs');
    await screenshot(driver, 'new-project-running.png');

    await writeFile(path.join(control, 'release'), '');
    await until(async () => (await workspaceRoot(driver)) === target && !(await dialogState(driver)), 'the new folder to open');
    assert.equal(await readFile(path.join(target, 'src', 'index.js'), 'utf8'), 'console.log("hello")\n');
    assert.deepEqual(JSON.parse(await readFile(path.join(target, 'package.json'), 'utf8')), { name, private: true });
    assert.equal(alive(pid), false);
    const shown = await until(
      () =>
        driver.executeScript(() => {
          const tree = window.__velmarAutomation.workspace.getState().tree;
          // The IDE's own folder (its learned baseline) may appear as soon as the folder opens.
          return tree?.children ? tree.children.map((c) => c.name).filter((n) => n !== '.velmar').sort() : null;
        }),
      'the explorer tree',
    );
    assert.deepEqual(shown, ['package.json', 'src']);
    await waitFor(driver, () => document.querySelector('[data-testid="explorer"] [role="tree"]') !== null);
    await screenshot(driver, 'new-project-opened.png');
  });
  test('Stop ends the generator and says the project was not created and what is left on disk', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const name = 'velmar-stop';
    const target = path.join(projects, name);
    // The test before released its generator and opened its project; the explorer offers New
    // Project only without a folder.
    await rm(path.join(control, 'release'), { force: true });
    await closeFolderInPage(driver);
    const d = await openDialogAndName(name);
    await d.findElement(By.xpath('.//button[.="Create"]')).click();
    let seen = null;
    await until(async () => {
      seen = await dialogState(driver);
      return seen && /tick 1\b/.test(seen.log) ? seen : null;
    }, 'the generator to run').catch((e) => {
      throw new Error(`${e.message}; the dialog shows ${JSON.stringify(seen)}`);
    });
    const pid = Number((await readFile(path.join(control, `${name}.pid`), 'utf8')).trim());
    await d.findElement(By.xpath('.//button[.="Stop"]')).click();
    const state = await until(async () => {
      const s = await dialogState(driver);
      return s?.alert ? s : null;
    }, 'what Stop says');
    assert.equal(
      state.alert,
      `Stopped. The project was not created. ${target} is left on disk with what the generator wrote so far; delete it before using this name again.`,
    );
    assert.equal(state.stop, false);
    await until(async () => !alive(pid), 'the generator to end');
    assert.equal(await workspaceRoot(driver), null);
    await d.findElement(By.xpath('.//button[.="Cancel"]')).click();
    await until(async () => !(await dialogState(driver)), 'the dialog to close');
  });
});
