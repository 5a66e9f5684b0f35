// A streamed answer's text in the real window: its text node is edited at its end while it
// streams (never given a whole new value, never replaced when the answer passes the display cut),
// it wraps where the same text wraps without the answer's width containment, and a selection of
// it copies as the text itself.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { anthropic, startFakeProvider } from '../../test/fake-provider/server.mjs';
import { launch, pointProvidersAtFake, quit, until, waitFor } from '../lib/app.mjs';

const KEY = `sk-ant-e2e-${'a'.repeat(32)}`;
const LINE = 'The quick brown fox jumps over the lazy dog; then it reads src/app/page.tsx and explains it.\n';
// Past the cut (32,000 characters), with what wraps in other ways than at spaces: a word far wider
// than the panel, a long line, tabs and characters outside the basic plane.
const TEXT = [
  LINE.repeat(120),
  `${'x'.repeat(2500)}\n`,
  'lorem\tipsum 😀 dolor sit amet, '.repeat(200),
  '\n',
  LINE.repeat(250),
].join('');
const pieces = (text, size = 512) => {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
};

describe('a streamed answer in the real window', () => {
  let driver;
  let fake;

  before(async () => {
    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await waitFor(driver, () => document.querySelector('[data-testid="chat-panel"]') !== null);
    await pointProvidersAtFake(driver, { anthropic: KEY, openai: KEY }, fake);
    await driver.findElement(By.xpath('//*[@aria-label="Chat provider"]/button[normalize-space(.)="Claude"]')).click();
  });

  after(async () => {
    await quit(driver);
    await fake?.close();
  });

  test('keeps its text node and edits it at its end, wraps as without the containment, and copies as its text', async () => {
    assert.ok(TEXT.length > 32000 + 2 * LINE.length);
    // Paced, so that the text grows over many frames.
    fake.script('anthropic', {
      ...anthropic.stream({ blocks: [{ type: 'text', text: TEXT, pieces: pieces(TEXT) }] }),
      gapMs: 10,
    });
    // Every whole-value set of a text node inside an answer's text, and every text node removed
    // from one, while the answer streams.
    await driver.executeScript(() => {
      const inAnswer = (node) =>
        node.parentElement?.closest('[data-testid="assistant-message"] [data-testid="message-text"]');
      const seen = { wholeValues: 0, removed: 0, lengths: [] };
      const sample = () => {
        const length = document.querySelector('[data-testid="assistant-message"] [data-testid="message-text"]')
          ?.textContent.length;
        if (length && length !== seen.lengths.at(-1)) seen.lengths.push(length);
        if (!seen.done) requestAnimationFrame(sample);
      };
      requestAnimationFrame(sample);
      for (const [proto, name] of [
        [Node.prototype, 'nodeValue'],
        [Node.prototype, 'textContent'],
        [CharacterData.prototype, 'data'],
      ]) {
        const own = Object.getOwnPropertyDescriptor(proto, name);
        Object.defineProperty(proto, name, {
          ...own,
          set(value) {
            if (this instanceof Text && inAnswer(this)) seen.wholeValues += 1;
            own.set.call(this, value);
          },
        });
      }
      const observer = new MutationObserver((records) => {
        for (const r of records)
          if (r.target.closest?.('[data-testid="message-text"]'))
            seen.removed += [...r.removedNodes].filter((n) => n instanceof Text).length;
      });
      observer.observe(document.querySelector('[data-testid="message-list"]'), { subtree: true, childList: true });
      window.__e2eText = seen;
    });
    const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
    await input.click();
    await input.sendKeys('write it all');
    await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(
      () =>
        driver.executeScript(
          (total) =>
            !document.querySelector('[aria-label="streaming"]') &&
            document
              .querySelector('[data-testid="assistant-message"] [data-testid="message-cut"]')
              ?.getAttribute('data-full-length') === String(total),
          TEXT.length,
        ),
      'the whole answer streamed, shown cut',
      60000,
    );
    const { lengths, ...seen } = await driver.executeScript(() => {
      window.__e2eText.done = true;
      return window.__e2eText;
    });
    assert.ok(lengths.length >= 5, `the text grew over several frames (${lengths.join(', ')})`);
    assert.deepEqual(seen, { wholeValues: 0, removed: 0, done: true });

    const shown = await driver.executeScript(() => {
      const el = document.querySelector('[data-testid="assistant-message"] [data-testid="message-text"]');
      const lines = (root) => {
        const box = root.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(root);
        return {
          height: box.height,
          rects: [...range.getClientRects()].map((r) =>
            [r.left - box.left, r.top - box.top, r.width].map(Math.round).join(','),
          ),
        };
      };
      const twin = el.cloneNode(true);
      twin.removeAttribute('data-testid');
      twin.style.contain = 'none';
      el.after(twin);
      const own = lines(el);
      const free = lines(twin);
      twin.remove();
      const selection = window.getSelection();
      const range = document.createRange();
      range.selectNodeContents(el);
      selection.removeAllRanges();
      selection.addRange(range);
      const copied = selection.toString();
      selection.removeAllRanges();
      return {
        text: el.textContent,
        nodes: el.childNodes.length,
        contain: getComputedStyle(el).contain,
        own,
        free,
        copied,
      };
    });
    assert.ok(
      TEXT.startsWith(shown.text) && shown.text.length > 16000 && shown.text.length <= 32000,
      `the first block (${shown.text.length} characters)`,
    );
    assert.equal(shown.nodes, 1, 'one text node in one block');
    assert.equal(shown.contain, 'inline-size');
    assert.ok(shown.own.rects.length > 100, `laid out in lines (${shown.own.rects.length})`);
    assert.deepEqual(shown.own, shown.free, 'the lines are where they are without the containment');
    assert.equal(shown.copied, shown.text);
  });
});
