// New Project in the real window under each login shell a user may have: the line the dialog
// types must run and report its end in every one of them. Each shell gets an rc file of the
// test's own in the throw-away HOME that puts a stand-in `npx` first on the PATH (so no template
// is fetched) and greets the terminal the way users' rc files do.
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { closeFolderInPage, launch, quit, until, waitFor } from '../lib/app.mjs';

// Writes the project and records which program typed the line: the stand-in runs under the
// /bin/sh of the typed pipeline, whose parent is the interactive shell.
const fakeNpx = (control) => `#!/bin/sh
[ "$1" = "-y" ] && shift
shift
name=$1
echo "fake-npx: creating $name"
shell_pid=$(awk '{print $4}' /proc/$PPID/stat)
cat /proc/$shell_pid/comm > '${control}'/"$name.shell"
mkdir -p "$name/src"
printf '{\\n  "name": "%s",\\n  "private": true\\n}\\n' "$name" > "$name/package.json"
echo 'console.log("hello")' > "$name/src/index.js"
echo "fake-npx: done"
`;

// The rc file each shell reads when the terminal starts it (dash reads its login profile only
// through the host's PATH probe), in that shell's own syntax.
const shells = (bin) => [
  { name: 'bash', rc: '.bash_profile', text: `echo "welcome to bash"\nPATH='${bin}':"$PATH"\nexport PATH\nPS1='\\u@\\h \\w \\$ '\n` },
  { name: 'dash', rc: '.profile', text: `echo "welcome to dash"\nPATH='${bin}':"$PATH"\nexport PATH\n` },
  { name: 'zsh', rc: '.zshrc', text: `echo "welcome to zsh"\npath=('${bin}' $path)\nexport PATH\nsetopt correct\nPROMPT='%n@%m %~ %# '\n` },
  { name: 'fish', rc: '.config/fish/config.fish', text: `echo "welcome to fish"\nset -gx PATH '${bin}' $PATH\nfunction fish_greeting; echo "hello from fish"; end\n` },
  { name: 'tcsh', rc: '.tcshrc', text: `echo "welcome to tcsh"\nsetenv PATH '${bin}':"$PATH"\nset prompt = '%n@%m %~ %# '\n` },
];

const DIALOG = '[role="dialog"][aria-label="Create new project"]';

describe('new project under each login shell', () => {
  let control;
  let bin;
  let skipReason = null;
  const home = os.homedir();
  const projects = path.join(home, 'Projects');

  before(async () => {
    // Only the throw-away HOME of e2e/run.sh may get rc files written into it.
    if (!/velmar-e2e\./.test(home)) {
      skipReason = `HOME ${home} is not the throw-away home of e2e/run.sh`;
      return;
    }
    control = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-shells-')));
    bin = path.join(control, 'bin');
    await mkdir(bin);
    await writeFile(path.join(bin, 'npx'), fakeNpx(control));
    await chmod(path.join(bin, 'npx'), 0o755);
  });

  after(async () => {
    if (control) await rm(control, { recursive: true, force: true });
  });

  for (const shellName of ['bash', 'dash', 'zsh', 'fish', 'tcsh']) {
    test(`the dialog completes with SHELL=${shellName}`, async (t) => {
      if (skipReason) return t.skip(skipReason);
      const shell = shells(bin).find((s) => s.name === shellName);
      const program = `/usr/bin/${shellName}`;
      const rcFile = path.join(home, shell.rc);
      await mkdir(path.dirname(rcFile), { recursive: true });
      await writeFile(rcFile, shell.text);
      // The host takes the user's shell from its environment, which the driver hands down.
      const wrapper = path.join(control, `velmar-${shellName}`);
      await writeFile(wrapper, `#!/bin/sh\nSHELL='${program}' exec '${process.env.VELMAR_APP}' "$@"\n`);
      await chmod(wrapper, 0o755);
      const driver = await launch({ binary: wrapper });
      try {
        await closeFolderInPage(driver);
        const name = `velmar-${shellName}`;
        const target = path.join(projects, name);
        await driver.findElement(By.xpath('//button[.="Create New Project"]')).click();
        await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Create new project"]') !== null);
        // Found afresh at each step: the dialog's element may be replaced while it settles.
        const d = {
          getText: () => driver.findElement(By.css(DIALOG)).getText(),
          findElement: (by) => driver.findElement(By.css(DIALOG)).findElement(by),
        };
        await until(async () => (await d.getText()).includes(projects), 'the default parent folder');
        await d.findElement(By.xpath('.//button[.//span[.="Vite + React"]]')).click();
        const field = await d.findElement(By.css('input[aria-label="Project name"]'));
        await field.click();
        await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
        await field.sendKeys(Key.BACK_SPACE);
        await field.sendKeys(name);
        assert.equal(await field.getAttribute('value'), name);
        await d.findElement(By.xpath('.//button[.="Create"]')).click();

        let seen = null;
        await until(
          async () => {
            seen = await driver.executeScript((sel) => {
              const dialog = document.querySelector(sel);
              return {
                root: window.__velmarAutomation.workspace.getState().root,
                open: dialog !== null,
                log: dialog?.querySelector('[data-testid="scaffold-log"]')?.textContent ?? '',
                alert: dialog?.querySelector('[role="alert"]')?.textContent ?? null,
              };
            }, DIALOG);
            return seen.root === target && !seen.open;
          },
          `the dialog to complete and open ${target}`,
          60000,
        ).catch((e) => {
          throw new Error(`${e.message}; the dialog showed ${JSON.stringify(seen)}`);
        });
        assert.equal((await readFile(path.join(control, `${name}.shell`), 'utf8')).trim(), shellName, 'the line ran in the shell under test');
        assert.equal(await readFile(path.join(target, 'src', 'index.js'), 'utf8'), 'console.log("hello")\n');
      } finally {
        await quit(driver);
        await rm(rcFile, { force: true });
      }
    });
  }
});
