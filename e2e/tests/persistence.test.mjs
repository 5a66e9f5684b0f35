// The page's local storage lives in the user's data folder and survives a restart.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { launch, quit, resolves } from '../lib/app.mjs';

test('localStorage survives a restart of the application', async () => {
  const value = `kept-${process.pid}-${Date.now()}`;
  let driver = await launch();
  let identifier;
  try {
    identifier = await resolves(driver, 'plugin:app|identifier', {});
    await driver.executeScript((v) => localStorage.setItem('velmar.e2e.kept', v), value);
  } finally {
    await quit(driver);
  }
  assert.ok(existsSync(path.join(process.env.XDG_DATA_HOME, identifier, 'webview')));

  driver = await launch();
  try {
    assert.equal(await driver.executeScript(() => localStorage.getItem('velmar.e2e.kept')), value);
  } finally {
    await quit(driver);
  }
});
