// Drives the diff viewer in headless Chromium on a page served from this folder by Vite's dev
// server on loopback: both layouts, the toggle's texts, the switch between themes, and a code
// editor mounted after a diff keeping its cursor colour. Exits non-zero on the first failure.
import assert from 'node:assert/strict';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withVitePage } from '../lib/vitePage.mjs';

const here = dirname(fileURLToPath(import.meta.url));
await withVitePage(here, { viewport: { width: 1100, height: 800 } }, async (page, url) => {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);

  const toggle = page.locator('[data-testid="diff-viewer"] button');
  const diff = page.locator('.monaco-diff-editor');
  await diff.waitFor({ timeout: 60_000 });
  await page.locator('.monaco-diff-editor .editor.modified .view-line').first().waitFor({ timeout: 60_000 });

  const layout = () =>
    page.evaluate(() => {
      const original = document.querySelector('.monaco-diff-editor .editor.original');
      const modified = document.querySelector('.monaco-diff-editor .editor.modified');
      const width = (el) => (el ? el.getBoundingClientRect().width : 0);
      return { original: width(original), modified: width(modified) };
    });
  // Theme changes reach the page's styles a frame or more later: values are polled, not read once.
  const settles = async (read, expected, what) => {
    const until = Date.now() + 15_000;
    let value = await read();
    while (value !== expected && Date.now() < until) {
      await page.waitForTimeout(50);
      value = await read();
    }
    assert.equal(value, expected, what);
  };
  const check = async (name, fn) => {
    try {
      await fn();
      console.log(`ok   ${name}`);
    } catch (e) {
      console.log(`FAIL ${name}`);
      throw e;
    }
  };

  await check('starts inline, with the path and the toggle texts', async () => {
    assert.equal(await page.locator('[data-testid="diff-viewer"] span[title="src/math/add.ts"]').textContent(), 'src/math/add.ts');
    assert.equal((await toggle.textContent()).trim(), 'inline');
    assert.equal(await toggle.getAttribute('title'), 'Switch to side-by-side');
    const { original, modified } = await layout();
    // Inline, the original editor keeps only its line-number gutter.
    assert.ok(original < 100, `no original pane inline (${original})`);
    assert.ok(modified > 900, `the modified pane spans the width (${modified})`);
    // Inline shows the removed lines inside the modified pane.
    await page.waitForFunction(() =>
      (document.querySelector('.monaco-diff-editor .editor.modified')?.textContent ?? '').replace(/\u00a0/g, ' ').includes('export const zero = 0;'),
    );
  });

  await check('switches to side-by-side and back', async () => {
    await toggle.click();
    await page.waitForFunction(() => document.querySelector('.monaco-diff-editor .editor.original')?.getBoundingClientRect().width > 300);
    assert.equal((await toggle.textContent()).trim(), 'side-by-side');
    assert.equal(await toggle.getAttribute('title'), 'Switch to inline diff');
    const { original, modified } = await layout();
    assert.ok(original > 300 && modified > 300, `two panes (${original}, ${modified})`);
    const originalText = await page.locator('.monaco-diff-editor .editor.original .view-lines').textContent();
    assert.match(originalText.replace(/\u00a0/g, ' '), /export const zero = 0;/);
    await toggle.click();
    await page.waitForFunction(() => (document.querySelector('.monaco-diff-editor .editor.original')?.getBoundingClientRect().width ?? 0) < 100);
    assert.equal((await toggle.textContent()).trim(), 'inline');
  });

  const background = () =>
    page.evaluate(() => getComputedStyle(document.querySelector('.monaco-diff-editor .editor.modified .monaco-editor-background')).backgroundColor);
  const cssVar = (selector, name) =>
    page.evaluate(([s, n]) => getComputedStyle(document.querySelector(s)).getPropertyValue(n).trim().toLowerCase(), [selector, name]);

  await check('follows the settings theme', async () => {
    await settles(() => background(), 'rgb(27, 27, 27)', 'background()');
    await settles(() => cssVar('.monaco-diff-editor', '--vscode-diffEditor-removedLineBackground'), 'rgba(231, 76, 60, 0.1)', "cssVar('.monaco-diff-editor', '--vscode-diffEditor-removedLineBackground')");
    await page.evaluate(() => window.harness.setTheme('light'));
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('.monaco-diff-editor .editor.modified .monaco-editor-background')).backgroundColor === 'rgb(255, 255, 255)',
    );
    await settles(() => cssVar('.monaco-diff-editor', '--vscode-diffEditor-removedLineBackground'), 'rgba(192, 57, 43, 0.1)', "cssVar('.monaco-diff-editor', '--vscode-diffEditor-removedLineBackground')");
    await settles(() => cssVar('.monaco-diff-editor', '--vscode-diffEditor-insertedTextBackground'), 'rgba(39, 174, 96, 0.2)', "cssVar('.monaco-diff-editor', '--vscode-diffEditor-insertedTextBackground')");
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.evaluate(() => window.harness.setTheme('system'));
    await settles(() => background(), 'rgb(27, 27, 27)', 'background() with the system theme');
  });

  await check('an editor mounted after the diff keeps its cursor and selection colours', async () => {
    await page.evaluate(() => window.harness.showEditor());
    await page.locator('#code-pane .monaco-editor .view-line').first().waitFor({ timeout: 30_000 });
    await settles(() => cssVar('#code-pane .monaco-editor', '--vscode-editorCursor-foreground'), '#1473e6', "cssVar('#code-pane .monaco-editor', '--vscode-editorCursor-foreground')");
    await settles(() => cssVar('#code-pane .monaco-editor', '--vscode-editor-selectionBackground'), 'rgba(20, 115, 230, 0.25)', "cssVar('#code-pane .monaco-editor', '--vscode-editor-selectionBackground')");
    await page.locator('#code-pane .monaco-editor .view-lines').click();
    await settles(() => page.evaluate(() => getComputedStyle(document.querySelector('#code-pane .monaco-editor .cursor')).backgroundColor), 'rgb(20, 115, 230)', 'cursor colour');
    await page.evaluate(() => window.harness.setTheme('light'));
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('#code-pane .monaco-editor')).getPropertyValue('--vscode-editor-selectionBackground').trim().toLowerCase() === '#add6ff',
    );
  });

  await check('a diff mounted after the editor leaves its cursor and selection colours alone', async () => {
    await page.evaluate(() => window.harness.setTheme('dark'));
    await page.evaluate(() => window.harness.showSecondDiff());
    await page.locator('#second-diff .monaco-diff-editor .editor.modified .view-line').first().waitFor({ timeout: 30_000 });
    await settles(() => cssVar('#code-pane .monaco-editor', '--vscode-editorCursor-foreground'), '#1473e6', "cssVar('#code-pane .monaco-editor', '--vscode-editorCursor-foreground')");
    await settles(() => cssVar('#code-pane .monaco-editor', '--vscode-editor-selectionBackground'), 'rgba(20, 115, 230, 0.25)', "cssVar('#code-pane .monaco-editor', '--vscode-editor-selectionBackground')");
    await settles(() => cssVar('#second-diff .monaco-diff-editor', '--vscode-diffEditor-insertedLineBackground'), 'rgba(39, 174, 96, 0.1)', "cssVar('#second-diff .monaco-diff-editor', '--vscode-diffEditor-insertedLineBackground')");
  });

  assert.deepEqual(errors, [], 'no page errors');
  console.log('diff viewer: all checks passed');
});
