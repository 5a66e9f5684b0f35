// A session without a usable Secret Service (no session bus at all, or a bus on which no keyring
// can be started): every setting is still saved and the first-run wizard does not come back;
// only a typed key is not kept, and the keys screen says so, with the keyring's reason.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { configDir, launch, openSettings, quit, until, waitFor } from '../lib/app.mjs';

const scratch = mkdtempSync(path.join(os.tmpdir(), 'velmar-no-keyring-'));
const busConf = path.join(scratch, 'bus.conf');
// A session bus with no service directories: nothing answers for the Secret Service.
writeFileSync(
  busConf,
  `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>`,
);

function wrapper(name, body) {
  const file = path.join(scratch, name);
  writeFileSync(file, `#!/bin/sh\n${body}\n`);
  chmodSync(file, 0o755);
  return file;
}

const app = process.env.VELMAR_APP;
const worlds = [
  ['no session bus', wrapper('no-bus', `DBUS_SESSION_BUS_ADDRESS=unix:path=${scratch}/no-bus exec '${app}' "$@"`)],
  ['no Secret Service on the bus', wrapper('no-service', `exec dbus-run-session --config-file='${busConf}' -- '${app}' "$@"`)],
];

const settingsFile = () => path.join(configDir(), 'settings.json');
const KEY = `sk-ant-e2e-nokeyring-${'k'.repeat(30)}`;
const wizardShown = (driver) => driver.executeScript(() => document.querySelector('[role="dialog"][aria-label="Welcome to Velmar"]') !== null);

describe('settings without a keyring', () => {
  let driver;
  after(async () => {
    await quit(driver);
  });

  for (const [world, binary] of worlds) {
    test(`${world}: settings outlive a restart and the keys screen says why the key is not kept`, async () => {
      if (existsSync(settingsFile())) writeFileSync(settingsFile(), '{}');
      driver = await launch({ firstRun: true, binary });
      await until(() => wizardShown(driver), 'the first-run wizard');
      await driver.executeScript((key) => {
        const s = window.__velmarAutomation.settings.getState();
        s.setTheme('light');
        s.setApiKeys({ anthropic: key });
        s.setOnboardingComplete(true);
      }, KEY);
      await until(() => {
        try {
          const saved = JSON.parse(readFileSync(settingsFile(), 'utf8'));
          return saved.onboarding_complete === true && saved.theme.mode === 'light';
        } catch {
          return false;
        }
      }, 'the settings in settings.json');
      assert.equal(readFileSync(settingsFile(), 'utf8').includes(KEY), false, 'a key reached the file');
      assert.deepEqual(readdirSync(configDir()).filter((f) => f.includes('unreadable')), []);

      await openSettings(driver);
      await waitFor(driver, () => [...document.querySelectorAll('[role="alert"]')].some((e) => /did not store the Anthropic key \(keychain /.test(e.textContent)));

      await quit(driver);
      driver = await launch({ firstRun: true, binary });
      await waitFor(driver, () => window.__velmarAutomation.settings.getState().hydrated === true);
      assert.equal(await wizardShown(driver), false, 'the wizard came back');
      assert.equal(await driver.executeScript(() => window.__velmarAutomation.settings.getState().theme), 'light');
      await quit(driver);
      driver = null;
    });
  }
});
