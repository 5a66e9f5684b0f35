// What the agents write lands byte for byte, in the real window, on a published package's sources
// (nanoid as packed for the registry): its README and declaration file hold code fences that the
// implementer's blocks must carry whole, a new file keeps its final line break, and the minified
// build, which has none, keeps having none. The git CLI and sha256 are the oracles.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { fileBlock, roleAnswers, startFakeProvider } from '../../test/fake-provider/server.mjs';
import { launch, openFolderInPage, pointProvidersAtFake, resolves, waitFor } from '../lib/app.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const KEYS = { anthropic: `sk-ant-e2e-${'a'.repeat(32)}`, openai: `sk-e2e-${'o'.repeat(32)}` };
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const git = (root, ...args) => execFileSync('git', args, { cwd: root, encoding: 'utf8' });

/**
 * The package exactly as the registry serves it: packed from the installed copy, which the lock
 * file pins by the registry tarball's integrity, so no network is needed.
 */
function packedNanoid() {
  const lock = JSON.parse(readFileSync(path.join(repo, 'package-lock.json'), 'utf8')).packages['node_modules/nanoid'];
  const dest = realpathSync(mkdtempSync(path.join(tmpdir(), 'velmar-fences-pack-')));
  const [packed] = JSON.parse(
    execFileSync('npm', ['pack', path.join(repo, 'node_modules/nanoid'), '--ignore-scripts', '--offline', '--json', '--pack-destination', dest], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }),
  );
  assert.equal(packed.integrity, lock.integrity, 'the packed tarball is the registry’s');
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), 'velmar-fences-')));
  execFileSync('tar', ['-xzf', path.join(dest, packed.filename), '-C', root, '--strip-components=1']);
  git(root, '-c', 'init.defaultBranch=main', 'init', '-q');
  git(root, 'config', 'user.name', 'e2e');
  git(root, 'config', 'user.email', 'e2e@example.invalid');
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', `nanoid ${packed.version} as published`);
  return root;
}

const until = async (driver, script, args = [], timeoutMs = 60000) => {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await driver.executeScript(script, ...args).catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};
async function untilNode(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await Promise.resolve().then(check).catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function clickLast(driver, label) {
  await until(driver, `return [...document.querySelectorAll('[data-testid="message-list"] button')].some((b) => b.textContent === arguments[0]);`, [label]);
  await driver.executeScript(
    `const all = [...document.querySelectorAll('[data-testid="message-list"] button')].filter((b) => b.textContent === arguments[0]);
     all[all.length - 1].scrollIntoView({ block: 'center' });`,
    label,
  );
  const buttons = await driver.findElements(By.xpath(`//*[@data-testid="message-list"]//button[normalize-space(.)="${label}"]`));
  await buttons[buttons.length - 1].click();
}

async function send(driver, text) {
  const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
  await input.click();
  await input.sendKeys(text);
  await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  await until(driver, `return document.querySelector('textarea[aria-label="Chat input"]').value === '';`);
}

/** The lines that `git diff` marks as lacking a final line break, each with the line it follows. */
function unterminated(root) {
  const lines = git(root, 'diff', '--no-color').split('\n');
  return lines.flatMap((l, i) => (l === '\\ No newline at end of file' ? [lines[i - 1]] : []));
}

describe('files the agents write, byte for byte, in the real window', () => {
  let driver;
  let fake;
  let root;
  const read = (p) => readFileSync(path.join(root, p));

  before(async () => {
    root = packedNanoid();
    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await waitFor(driver, () => document.querySelector('[data-testid="chat-panel"]') !== null);
    await openFolderInPage(driver, root, { returning: true });
    await pointProvidersAtFake(driver, KEYS, fake);
  });

  after(async () => {
    await driver?.quit().catch(() => {});
    await fake?.close();
  });

  test('a README and a declaration file holding code fences are updated whole, and a new file keeps its final line break', async () => {
    const readme = read('README.md').toString();
    const dts = read('index.d.ts').toString();
    assert.ok(readme.includes('\n```js\n') && dts.includes('\n * ```js\n'), 'the fixtures hold code fences');
    const files = {
      'README.md': readme.replace('A tiny, secure,', 'A tiny, fast, secure,') + '\n## Short IDs\n\n```js\nimport { nanoid } from \'nanoid\'\nnanoid(10) //=> "IRFa-VaY2b"\n```\n',
      'index.d.ts': dts.replace(' * Generate secure URL-friendly unique ID.\n', ' * Generate a secure, URL-friendly unique ID.\n'),
      'examples/short-id.js': "import { nanoid } from '../index.js'\n\nexport const shortId = () => nanoid(10)\n",
    };
    assert.notEqual(files['index.d.ts'], dts);
    const prose = ['The README gains a section, the declaration a clearer sentence, and an example file.', 'Nothing else changes.'];
    const plan = { goal: 'Document short IDs', steps: [{ id: 's1', title: 'Document short IDs', detail: 'README section, doc wording, an example.', files: Object.keys(files) }] };
    fake.scriptRoles({
      spec_expander: { text: 'Document short IDs in the README and the declarations, with an example file.' },
      planner: roleAnswers.plan(plan),
      implementer: {
        text: [
          prose[0],
          // The README's block opens with a longer run, as the prompt teaches; the declaration's
          // with three, as a model that did not lengthen it writes: its inner fences are indented.
          fileBlock('update', 'README.md', files['README.md']),
          '```velmar:update path="index.d.ts"\n' + files['index.d.ts'] + '```',
          fileBlock('create', 'examples/short-id.js', files['examples/short-id.js']),
          prose[1],
        ].join('\n\n'),
      },
      reviewer: roleAnswers.review('approved', 'Documentation only.'),
      security: roleAnswers.json({ verdict: 'clean', findings: [] }),
      qa: roleAnswers.json({ verdict: 'good', proposed_tests: [] }),
    });
    await send(driver, '/plan Document short IDs');
    await clickLast(driver, 'Approve plan');
    await until(driver, () => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Apply patch'));
    // The guard compares whole files: a block cut at an inner fence would read as a deletion.
    assert.equal(await driver.executeScript(() => !!document.querySelector('[data-testid="deletion-guard"]')), false, 'no deletion is reported');
    assert.deepEqual(fake.unmatched, []);

    await clickLast(driver, 'Apply patch');
    await until(driver, () => /applied 3 ops/.test(document.querySelector('[data-testid="message-list"]').innerText));

    for (const [p, text] of Object.entries(files)) assert.equal(sha256(read(p)), sha256(Buffer.from(text)), `${p} holds the intended bytes`);
    git(root, 'add', '-N', 'examples/short-id.js');
    assert.deepEqual(git(root, 'diff', '--name-only').trim().split('\n'), ['README.md', 'examples/short-id.js', 'index.d.ts']);
    assert.ok(!git(root, 'diff').includes('\\ No newline at end of file'), 'git sees no missing final line break');
    const [ref] = git(root, 'for-each-ref', '--format=%(refname)', 'refs/velmar/cp/').trim().split('\n');
    assert.equal(git(root, 'show', `${ref}:README.md`), readme, 'the checkpoint holds the README as published');
    // The card's summary, as saved with the conversation, is the prose around the blocks alone.
    const dir = path.join(process.env.XDG_CONFIG_HOME, await resolves(driver, 'plugin:app|identifier', {}), 'conversations');
    const savedPatch = () => {
      for (const f of readdirSync(dir).filter((n) => n.endsWith('.json'))) {
        const card = JSON.parse(readFileSync(path.join(dir, f), 'utf8')).find((m) => m.card?.kind === 'patch')?.card;
        if (card?.data?.state === 'applied') return card.data.patch;
      }
      return undefined;
    };
    await untilNode(savedPatch, 'the applied patch card on disk');
    assert.equal(savedPatch().summary, `${prose[0]}${'\n'.repeat(8)}${prose[1]}`);
  });

  test('a file without a final line break keeps having none when its last line stays', async () => {
    const minified = read('nanoid.js').toString();
    assert.ok(!minified.endsWith('\n'), 'the published build ends without a line break');
    const header = '// Minified build of index.browser.js.\n';
    fake.scriptRoles({
      // A model writes every line with its line break, the kept last line too.
      implementer: roleAnswers.patch([{ kind: 'update', path: 'nanoid.js', content: `${header}${minified}\n` }], 'Adds a header comment.'),
      reviewer: roleAnswers.review('approved', 'Comment only.'),
    });
    await send(driver, '/fix Add a header comment to nanoid.js');
    await clickLast(driver, 'Apply patch');
    await until(driver, () => (document.querySelector('[data-testid="message-list"]').innerText.match(/applied 1 op\b/g) ?? []).length === 1);

    assert.equal(sha256(read('nanoid.js')), sha256(Buffer.from(header + minified)));
    // The last line is unchanged context; no line the patch wrote lacks a line break.
    git(root, 'add', '-N', 'examples/short-id.js');
    assert.deepEqual(unterminated(root), [` ${minified}`]);
  });
});
