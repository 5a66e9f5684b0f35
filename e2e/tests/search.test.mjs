// Search and replace across the files of a generated project in the real window; the bytes on
// disk are checked afterwards. Needs the host's file and settings commands.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, realpath, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { invoke, launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';

const FILES = {
  'src/greet.ts': "export const greeting = 'hello';\nexport function hello() {\n  return greeting;\n}\n",
  'src/İndex.ts': "// İİ Hello there\nhello();\n",
  'README.md': '# Hello\n\nSay hello.\n',
  'node_modules/dep/index.js': "module.exports = 'hello';\n",
  '.gitignore': 'node_modules/\n',
  // Binary by its content: a zero byte.
  'notes.bin': 'hello\0\n',
};

let driver;
let fixture;

before(async () => {
  fixture = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-search-')));
  for (const [rel, text] of Object.entries(FILES)) {
    await mkdir(path.dirname(path.join(fixture, rel)), { recursive: true });
    await writeFile(path.join(fixture, rel), text);
  }
  driver = await launch();
  for (const [cmd, args] of [
    ['set_workspace', { root: fixture }],
    ['read_dir', { path: fixture }],
  ]) {
    const probe = await invoke(driver, cmd, args);
    assert.ok(probe.ok, `${cmd} rejected: ${probe.error}`);
  }
  assert.ok(await driver.executeScript(() => !!window.__velmarAutomation), 'the page exposes its stores under automation');
});

after(async () => quit(driver));

const status = (driver) => driver.executeScript(() => document.querySelector('[data-testid="search-status"]')?.textContent ?? null);

test('replace all rewrites every match in the listed files and nothing else', async () => {
  assert.equal(await openFolderInPage(driver, fixture, { returning: true }), null);
  await driver.findElement(By.css('nav[aria-label="Views"] button[aria-label="Search"]')).click();
  const query = await driver.findElement(By.css('input[placeholder="Search in files…"]'));
  await query.sendKeys('hello');
  await waitFor(driver, () => /\d+ match/.test(document.querySelector('[data-testid="search-status"]')?.textContent ?? ''), 15000);
  // greet.ts 2, İndex.ts 2, README.md 2; the ignored node_modules and the binary file are not searched.
  assert.equal(await status(driver), '6 matches in 3 files');
  await screenshot(driver, 'search-results.png');

  await driver.findElement(By.css('button[aria-label="Show replace input"]')).click();
  await driver.findElement(By.css('input[placeholder="Replace with…"]')).sendKeys('goodbye');
  await driver.findElement(By.xpath('//button[.="Replace All"]')).click();
  await driver.findElement(By.xpath('//button[.="Replace"]')).click();
  await waitFor(driver, () => document.querySelector('[data-testid="search-status"]')?.textContent === '0 matches in 0 files', 15000);
  await waitFor(driver, () => document.querySelector('[data-testid="search-view"]')?.textContent.includes('No matches for hello.'));
  await screenshot(driver, 'search-replaced.png');

  const disk = async (rel) => readFile(path.join(fixture, rel), 'utf8');
  assert.equal(await disk('src/greet.ts'), "export const greeting = 'goodbye';\nexport function goodbye() {\n  return greeting;\n}\n");
  assert.equal(await disk('src/İndex.ts'), '// İİ goodbye there\ngoodbye();\n');
  assert.equal(await disk('README.md'), '# goodbye\n\nSay goodbye.\n');
  assert.equal(await disk('node_modules/dep/index.js'), FILES['node_modules/dep/index.js']);
  assert.equal(await disk('notes.bin'), FILES['notes.bin']);
});
