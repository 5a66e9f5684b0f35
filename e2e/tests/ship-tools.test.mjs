// The Ship view's Tools in the real window with Debian's own `gh` and an empty gh configuration
// folder: the view must say "not authed". The login profile of the throw-away HOME puts a fake
// `npm` first on the PATH (the real one would go to the network): an Install button types its
// command into the integrated terminal, whose shell runs the fake, which "installs" a `vercel`
// that the status read 4 s later finds. Run with SHELL=/bin/sh (a login sh reads ~/.profile).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readdir, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { launch, openFolderInPage, quit, screenshot, terminalText, until, waitFor } from '../lib/app.mjs';
import { requireTools } from '../lib/tools.mjs';

const GIT_ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
const git = (cwd, ...args) => execFileSync('git', args, { cwd, env: GIT_ENV, encoding: 'utf8' });

const fakeNpm = (control, bin) => `#!/bin/sh
printf '%s\\n' "$*" >> '${control}/npm.log'
echo "fake-npm: $*"
if [ "$*" = "install -g vercel" ]; then
  printf '#!/bin/sh\\necho "Vercel CLI 0.0.0-fake"\\n' > '${bin}/vercel' && chmod 755 '${bin}/vercel'
fi
`;

const toolRow = (driver, tool) =>
  driver.executeScript((t) => {
    const row = document.querySelector(`[data-testid="ship-tool-${t}"]`);
    if (!row) return null;
    return {
      text: row.textContent,
      dot: row.firstElementChild.className,
      buttons: [...row.querySelectorAll('button')].map((b) => [b.textContent, b.title]),
    };
  }, tool);

describe('the Ship view with the real gh', () => {
  let driver;
  let control;
  let bin;
  let skipReason = null;
  const home = os.homedir();
  const profiles = ['.profile', '.zprofile'].map((f) => path.join(home, f));
  const ghConfig = path.join(process.env.XDG_CONFIG_HOME ?? path.join(home, '.config'), 'gh');

  before(async () => {
    requireTools('gh');
    if (!/velmar-e2e\./.test(home)) {
      skipReason = `HOME ${home} is not the throw-away home of e2e/run.sh`;
      return;
    }
    if (process.env.GH_TOKEN || process.env.GITHUB_TOKEN) {
      skipReason = 'a GitHub token in the environment signs gh in whatever its configuration says';
      return;
    }
    control = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-ship-tools-')));
    bin = path.join(control, 'bin');
    await mkdir(bin);
    await writeFile(path.join(bin, 'npm'), fakeNpm(control, bin));
    await chmod(path.join(bin, 'npm'), 0o755);
    await mkdir(ghConfig, { recursive: true });
    for (const f of profiles) await writeFile(f, `PATH='${bin}':"$PATH"\nexport PATH\n`);
    driver = await launch();
    assert.ok(await driver.executeScript(() => !!window.__velmarAutomation), 'the page exposes its stores under automation');
  });

  after(async () => {
    await quit(driver);
    for (const f of profiles) await rm(f, { force: true });
    if (control) await rm(control, { recursive: true, force: true });
  });

  test('gh with an empty configuration is "not authed"; Install types into the terminal and the status follows', async (t) => {
    if (skipReason) return t.skip(skipReason);
    assert.deepEqual(await readdir(ghConfig), [], 'the gh configuration folder is empty');
    const work = path.join(control, 'work');
    await mkdir(work);
    git(work, 'init', '-q', '-b', 'main');

    await openFolderInPage(driver, work, { returning: true });
    await driver.findElement(By.css('button[aria-label="Ship"]')).click();
    const gh = await until(() => toolRow(driver, 'gh'), 'the Tools section');
    assert.equal(gh.text, 'ghnot authedLogin');
    assert.match(gh.dot, /\bbg-warn\b/);
    assert.deepEqual(gh.buttons, [['Login', 'gh auth login --hostname github.com --git-protocol https --web']]);
    // Without a remote, the Repo section offers the sign-in too.
    const repo = await driver.findElement(By.css('[data-testid="ship-repo"]')).getText();
    assert.match(repo, /gh is installed — sign in once and Velmar can create repos for you\./);
    const vercel = await toolRow(driver, 'vercel');
    assert.equal(vercel.text, 'vercelnot installedInstallsudo');
    await screenshot(driver, 'ship-tools-not-authed.png');

    // The bottom panel may show another tab; the button brings the terminal forward.
    const bottomTab = (label) => driver.findElement(By.xpath(`//button[@aria-pressed][normalize-space(.)="${label}"]`));
    await (await bottomTab('Problems')).click();
    assert.equal(await (await bottomTab('Terminal')).getAttribute('aria-pressed'), 'false');
    await driver.findElement(By.xpath('//*[@data-testid="ship-tool-vercel"]//button[.="Install"]')).click();
    assert.equal(await (await bottomTab('Terminal')).getAttribute('aria-pressed'), 'true');
    await waitFor(driver, () => document.querySelector('[data-testid="terminal-panel"] .xterm') !== null);
    await until(async () => (await terminalText(driver)).includes('fake-npm: install -g vercel'), 'the command to run in the terminal');
    assert.ok((await terminalText(driver)).includes('npm install -g vercel'));
    assert.equal(await readFile(path.join(control, 'npm.log'), 'utf8'), 'install -g vercel\n');
    assert.ok(existsSync(path.join(bin, 'vercel')));

    // The status is read again about 4 s after the command went to the terminal.
    const row = await until(async () => {
      const r = await toolRow(driver, 'vercel');
      return r?.text === 'vercelready' ? r : null;
    }, 'the Vercel client to show as ready', 15000);
    assert.match(row.dot, /\bbg-ok\b/);
    await screenshot(driver, 'ship-tools-after-install.png');
  });
});
