// The conversation survives what a model or a file puts into it, in the real window: a hostile
// answer does not end the saving, a damaged conversation file is set aside byte for byte with a
// notice, and a full configuration folder is told once and saving comes back with the room.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { startFakeProvider } from '../../test/fake-provider/server.mjs';
import { configDir, launch, openFolderInPage, pointProvidersAtFake, quit, screenshot, until, waitFor } from '../lib/app.mjs';

const KEYS = { anthropic: `sk-ant-e2e-${'a'.repeat(32)}`, openai: `sk-e2e-${'o'.repeat(32)}` };

function makeWorkspace(name) {
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), `velmar-${name}-`)));
  writeFileSync(path.join(root, 'README.md'), '# conversation store\n');
  return root;
}

const conversations = () => path.join(configDir(), 'conversations');
const chatText = (driver) => driver.executeScript(() => document.querySelector('[data-testid="message-list"]')?.innerText ?? '');
const crashed = (driver) => driver.executeScript(() => /Something went wrong|is not an object/.test(document.body.innerText));

async function send(driver, text) {
  const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
  await driver.executeScript((el) => el.focus(), input);
  await input.sendKeys(text);
  await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  await waitFor(driver, () => document.querySelector('textarea[aria-label="Chat input"]').value === '');
}

async function clickLast(driver, label) {
  await driver.wait(async () => (await driver.findElements(By.xpath(`//*[@data-testid="message-list"]//button[normalize-space(.)="${label}"]`))).length > 0, 60000);
  const buttons = await driver.findElements(By.xpath(`//*[@data-testid="message-list"]//button[normalize-space(.)="${label}"]`));
  await driver.executeScript((b) => b.scrollIntoView({ block: 'center' }), buttons[buttons.length - 1]);
  await buttons[buttons.length - 1].click();
}

// SipHash-1-3 with both keys 0: the conversation file's name for a root is its digest over the
// root's UTF-8 bytes and one byte 0xFF.
function siphash13(bytes) {
  const M = (1n << 64n) - 1n;
  const rotl = (x, b) => ((x << BigInt(b)) | (x >> BigInt(64 - b))) & M;
  let v0 = 0x736f6d6570736575n, v1 = 0x646f72616e646f6dn, v2 = 0x6c7967656e657261n, v3 = 0x7465646279746573n;
  const round = () => {
    v0 = (v0 + v1) & M; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 = (v2 + v3) & M; v3 = rotl(v3, 16); v3 ^= v2;
    v0 = (v0 + v3) & M; v3 = rotl(v3, 21); v3 ^= v0;
    v2 = (v2 + v1) & M; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const compress = (m) => { v3 ^= m; round(); v0 ^= m; };
  const n = bytes.length;
  let i = 0;
  for (; i + 8 <= n; i += 8) compress(bytes.readBigUInt64LE(i));
  let last = BigInt(n & 0xff) << 56n;
  for (let k = 0; i + k < n; k++) last |= BigInt(bytes[i + k]) << BigInt(8 * k);
  compress(last);
  v2 ^= 0xffn;
  round(); round(); round();
  return (v0 ^ v1 ^ v2 ^ v3).toString(16).padStart(16, '0');
}

const conversationFileOf = (root) => path.join(conversations(), `${siphash13(Buffer.concat([Buffer.from(root), Buffer.from([0xff])]))}.json`);

const readList = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
};

function nested(depth) {
  let v = 'bottom';
  for (let i = 0; i < depth; i++) v = [v];
  return v;
}

describe('the conversation store in the real window', () => {
  let driver;
  let fake;

  before(async () => {
    fake = await startFakeProvider();
  });
  after(async () => {
    await quit(driver);
    await fake?.close();
  });

  test('a hostile answer and the message after it are both there after a restart', async () => {
    const root = makeWorkspace('hostile');
    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await openFolderInPage(driver, root, { returning: true });
    await pointProvidersAtFake(driver, KEYS, fake);
    const file = conversationFileOf(root);
    fake.scriptRoles({
      spec_expander: { text: 'Shout loudly.' },
      // A lone surrogate in the streamed text, another inside the plan, and a member 300 levels deep.
      planner: {
        text: `Plan follows \ud800\n${JSON.stringify({ goal: 'Shout \ud800 loudly', steps: [], filesToTouch: [], assumptions: ['lone \ud800 here'], risks: [], notes: nested(300) })}`,
      },
    });
    await send(driver, '/plan Shout loudly');
    await until(async () => (await chatText(driver)).includes('Reject'), 'the hostile plan card', 60000);
    await clickLast(driver, 'Reject');
    await send(driver, 'and then a plain message');
    await until(async () => (await chatText(driver)).includes('and then a plain message'), 'the plain message');
    const saved = await until(() => {
      const list = readList(file);
      return list && list.some((m) => m.content === 'and then a plain message') && list.some((m) => m.card?.kind === 'plan') ? list : null;
    }, 'both on disk', 20000);
    const plan = saved.find((m) => m.card?.kind === 'plan').card.data;
    assert.equal(plan.state, 'rejected');
    assert.equal(typeof JSON.stringify(plan.plan.notes), 'string');
    assert.deepEqual(plan.plan.assumptions, ['lone \ufffd here']);
    assert.ok(saved.some((m) => m.content.includes('Plan follows \ufffd')), 'the streamed text, made storable');
    await quit(driver);

    driver = await launch();
    await until(async () => {
      const text = await chatText(driver);
      return text.includes('lone \ufffd here') && text.includes('and then a plain message');
    }, 'both messages after the restart', 30000);
    assert.equal(await crashed(driver), false);
    await quit(driver);
    driver = null;
  });

  test('a damaged conversation file is set aside byte for byte, the view opens and the user is told where', async () => {
    await quit(driver);
    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await pointProvidersAtFake(driver, KEYS, fake);
    const cases = [
      ['merge-conflict markers', '<<<<<<< HEAD\n[{"id":"a","role":"user","content":"ours"}]\n=======\n[]\n>>>>>>> theirs\n', /could not be read \(invalid conversation file: not valid JSON\); the file was moved unchanged to (\S+)\./],
      ['entries that are not messages', '[5,null,"str",{"role":7}]', /4 of the 4 entries of the earlier conversation could not be read and were left out; the file as it was is kept at (\S+)\./],
    ];
    for (const [name, bytes, notice] of cases) {
      const root = makeWorkspace('damaged');
      const file = conversationFileOf(root);
      mkdirSync(conversations(), { recursive: true });
      writeFileSync(file, bytes);
      await openFolderInPage(driver, root, { returning: true });
      const text = await until(async () => {
        const t = await chatText(driver);
        return notice.test(t) ? t : null;
      }, `the notice for ${name}`);
      const aside = notice.exec(text)[1];
      await screenshot(driver, `conversation-set-aside-${cases.findIndex((c) => c[0] === name)}.png`);
      assert.equal(path.dirname(aside), conversations(), name);
      assert.ok(path.basename(aside).startsWith(`${path.basename(file)}.unreadable-`), aside);
      assert.ok(readFileSync(aside).equals(Buffer.from(bytes)), `${name}: the aside copy is byte-identical`);
      assert.equal(await crashed(driver), false, name);
      assert.equal(text.match(/could not be read/g).length, 1, `${name}: told once`);
      // The chat works and is saved again.
      await send(driver, `after ${name}`);
      await until(() => readList(file)?.some((m) => m.content === `after ${name}`), `saving resumes after ${name}`);
      assert.ok(readFileSync(aside).equals(Buffer.from(bytes)), `${name}: the copy stays as it was`);
    }
    await quit(driver);
    driver = null;
  });
});

describe('a full configuration folder', () => {
  let driver;
  let fake;
  let mounted = false;
  const dir = configDir();

  before(async () => {
    fake = await startFakeProvider();
    // The configuration folder on a small file system of its own, with what a start left there.
    const first = await launch();
    await quit(first);
    const saved = mkdtempSync(path.join(tmpdir(), 'velmar-config-'));
    execFileSync('cp', ['-a', `${dir}/.`, saved]);
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=512k', 'tmpfs', dir], { stdio: 'pipe' });
      mounted = true;
    } catch (e) {
      rmSync(saved, { recursive: true, force: true });
      throw new Error(`this test needs to mount a small tmpfs (as root): ${e.stderr ?? e}`);
    }
    execFileSync('cp', ['-a', `${saved}/.`, dir]);
    rmSync(saved, { recursive: true, force: true });
  });
  after(async () => {
    await quit(driver);
    await fake?.close();
    if (mounted) execFileSync('umount', ['-l', dir]);
  });

  test('is told once, leaves the file intact, and saving comes back with the room', async () => {
    const root = makeWorkspace('full');
    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await openFolderInPage(driver, root, { returning: true });
    await pointProvidersAtFake(driver, KEYS, fake);
    const file = conversationFileOf(root);
    await send(driver, 'before the disk filled');
    await until(() => readList(file)?.some((m) => m.content === 'before the disk filled'), 'the first save');
    await until(async () => (await readList(file))?.length >= 2, 'the echo saved');
    await new Promise((r) => setTimeout(r, 2000));
    const intact = readFileSync(file);

    const filler = path.join(dir, 'filler');
    try {
      execFileSync('dd', ['if=/dev/zero', `of=${filler}`, 'bs=4k'], { stdio: 'pipe' });
    } catch {
      // dd ends with "No space left on device": the folder is full.
    }
    await send(driver, 'while the disk is full');
    const refused =
      'This conversation could not be saved: No space left on device. Nothing new in it survives a restart until saving works again; it is retried on its own.';
    await until(async () => (await chatText(driver)).includes(refused), 'the notice');
    await send(driver, 'still full');
    await new Promise((r) => setTimeout(r, 4000));
    const text = await chatText(driver);
    assert.equal(text.split(refused).length - 1, 1, 'told once');
    assert.ok(readFileSync(file).equals(intact), 'the file is intact');

    // With room again, saving resumes by itself (the retry), without another change.
    rmSync(filler);
    await until(() => readList(file)?.some((m) => m.content === 'still full'), 'saving back after space returns', 30000);
    const list = readList(file);
    for (const content of ['before the disk filled', 'while the disk is full', 'still full']) {
      assert.ok(list.some((m) => m.content === content), content);
    }
    assert.equal(list.filter((m) => m.card?.kind === 'status').length, 0);
    await until(async () => (await chatText(driver)).includes('This conversation is being saved again.'), 'the all-clear');
  });
});
