// The workspace text search of the real window against ripgrep: for every fixed query, both
// must report the same (file, line, column, length) set. ripgrep walks with git's ignore rules and
// hidden files, and is handed the files it lists that are text by their content.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';

const SIZE_OLD_CAP = 204_800;
/** rg with the rules the workspace's search has: git's ignore rules, hidden files, not .git or the IDE's .velmar. */
const RG_WALK = ['--hidden', '--no-require-git', '--glob=!.git', '--glob=!.velmar'];

// Words chosen for what tends to go wrong: case variants outside ASCII (dotted İ, Kelvin sign,
// long s, capital sharp s, final sigma, a letter outside the BMP), decomposed accents, emoji,
// regex metacharacters, "$" identifiers and runs that overlap themselves.
const WORDS = [
  'foo', 'Foo', 'FOO', 'foobar', 'barFoo', 'İstanbul', 'istanbul', 'ISTANBUL', 'i\u0307stanbul', 'İİ',
  'straße', 'STRASSE', 'STRAẞE', '\u212Aelvin', 'kelvin', 'KELVIN', 'ſtore', 'store', 'STORE', '$store', 'a$store',
  'Σίσυφος', 'σίσυφοσ', 'ΣΊΣΥΦΟΣ', '𐐀𐐨𐐀', '😀', '日本語', 'aaaaa', 'x.*y', 'hello', 'world', 'naïve', 'nai\u0308ve',
  'café', 'const', '=', '{', '}', '(x)', 'ß',
];

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function textFile(rand) {
  const eol = rand() < 0.3 ? '\r\n' : '\n';
  const lines = [];
  const n = 1 + Math.floor(rand() * 25);
  for (let i = 0; i < n; i++) {
    const words = [];
    const count = Math.floor(rand() * 10);
    for (let j = 0; j < count; j++) words.push(WORDS[Math.floor(rand() * WORDS.length)]);
    let line = words.join(rand() < 0.2 ? '\t' : ' ');
    if (rand() < 0.05) line = `${'pad '.repeat(60)}${line} foo`; // hits past the 200-character cut
    if (rand() < 0.1) line += '   ';
    if (rand() < 0.05) line = `  hello world  `;
    lines.push(line);
  }
  // Mixed endings inside one file too, and files without a final line break.
  let out = lines.map((l) => l + (rand() < 0.1 ? '\r\n' : eol)).join('');
  if (rand() < 0.2) out = out.replace(/\r?\n$/, '');
  return out;
}

async function put(root, rel, data) {
  const p = path.join(root, rel);
  await mkdir(path.dirname(p), { recursive: true });
  await writeFile(p, data);
}

async function makeTree(root) {
  const rand = rng(20240611);
  const exts = ['ts', 'tsx', 'js', 'md', 'json', 'py', 'txt', 'css', 'TS', 'Md'];
  const dirs = ['src', 'src/app', 'src/app/deep/er', 'lib', 'docs', 'docs/guide', 'Build', 'src/builder', 'pkg/a/b/c'];
  let n = 0;
  for (const dir of dirs) {
    for (let i = 0; i < 32; i++) {
      await put(root, `${dir}/f${n++}.${exts[Math.floor(rand() * exts.length)]}`, textFile(rand));
    }
  }
  // Folders that only the ignore rules keep out (also deep down, and a rule negated again), and
  // folders that no rule names, dot-folders among them, which are searched.
  for (const dir of ['node_modules/dep', 'src/node_modules/x', 'dist', 'build', 'vendor', '__pycache__', '.venv', 'coverage', '.hidden', 'src/.config']) {
    await put(root, `${dir}/skip.ts`, 'foo Foo FOO $store İ\n');
  }
  await put(root, '.gitignore', 'ignored/\nnode_modules/\ndist\n/vendor/\n*.bak\n!keep.bak\n');
  await put(root, 'src/.gitignore', '*.gen.ts\n');
  await put(root, 'src/app/x.gen.ts', 'foo\n');
  await put(root, 'lib/x.gen.ts', 'foo under no rule\n');
  for (let i = 0; i < 5; i++) await put(root, `ignored/g${i}.ts`, textFile(rand));
  await put(root, '.env.json', '{ "foo": "$store" }\n');
  // Names that no extension list knew are text like any other.
  await put(root, 'Makefile', 'foo\n');
  await put(root, 'Dockerfile', 'FROM node\nRUN echo foo\n');
  await put(root, 'views/page.ejs', '<p><%= foo %></p>\n');
  await put(root, 'notes.ts.bak', 'foo\n');
  await put(root, 'keep.bak', 'foo\n');
  // Binary by content (a zero byte), under any name; text that is not UTF-8 is searched as read.
  await put(root, 'image.png', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 0x66, 0x6f, 0x6f, 0xff, 0xfe]));
  await put(root, 'blob.txt', Buffer.concat([Buffer.from('foo\n'), Buffer.from([0xff, 0xfe, 0xc3, 0x28]), Buffer.from('\nfoo\n')]));
  await put(root, 'zeros.json', Buffer.from('\0foo\0bar\0\0FOO\nx\0foo\n'));
  // A byte-order mark before a match on the first line.
  await put(root, 'bom.md', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('foo İstanbul\r\nfoo\n')]));
  // Sizes around the bound the search once had, and well over it: all searched.
  const sized = (bytes) => {
    const head = 'foo straße 😀\n';
    return head + 'x'.repeat(bytes - Buffer.byteLength(head) - 1) + '\n';
  };
  await put(root, 'at-cap.txt', sized(SIZE_OLD_CAP));
  await put(root, 'over-cap.txt', sized(SIZE_OLD_CAP + 1));
  await put(root, 'huge.md', sized(3 * SIZE_OLD_CAP));
  // A real repository: its .git folder holds text files too, none of which may show up.
  execFileSync('git', ['init', '-q'], { cwd: root });
  execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.invalid', 'commit', '-q', '--allow-empty', '-m', 'foo $store'], { cwd: root });
  return n;
}

function rg(root, args) {
  try {
    return execFileSync('rg', ['--no-config', ...args], { cwd: root, maxBuffer: 1 << 28, encoding: 'utf8' });
  } catch (e) {
    if (e.status === 1) return ''; // no match
    throw e;
  }
}

/** The files ripgrep walks under the workspace's rules, less those that are binary by content. */
async function oracleFiles(root) {
  const listed = rg(root, ['--files', ...RG_WALK]).split('\n').filter(Boolean);
  const files = [];
  for (const rel of listed) if (!(await readFile(path.join(root, rel))).includes(0)) files.push(rel);
  return files.sort();
}

// The byte-order mark stays: the host searches the text as it reads it.
const lossy = new TextDecoder('utf-8', { ignoreBOM: true });

function cutLine(line) {
  const trimmed = line.replace(/\s+$/, '');
  return trimmed.length > 200 ? `${trimmed.slice(0, 200)}…` : trimmed;
}

/** ripgrep's matches as the page reports them: columns and lengths in UTF-16 code units. */
function oracleHits(root, files, query, caseSensitive) {
  // --encoding none: the page searches the text as the host reads it, a byte-order mark included
  // (one code unit before the first line's matches), where ripgrep would drop it.
  const out = rg(root, ['--json', '--fixed-strings', '--text', '--encoding=none', caseSensitive ? '--case-sensitive' : '--ignore-case', '--', query, ...files]);
  const hits = [];
  for (const raw of out.split('\n')) {
    if (!raw) continue;
    const msg = JSON.parse(raw);
    if (msg.type !== 'match') continue;
    const d = msg.data;
    // A line that is not UTF-8 comes as bytes; the host reads it with each bad sequence replaced.
    const line = d.lines.text !== undefined ? Buffer.from(d.lines.text, 'utf8') : Buffer.from(d.lines.bytes, 'base64');
    const text = cutLine(lossy.decode(line).replace(/\n$/, ''));
    // Counted from the previous offset on: the submatches come in order, and a long line with
    // thousands of them would cost its length squared if each were counted from the line's start.
    let at = 0;
    let counted = 0;
    const units = (to) => {
      counted += lossy.decode(line.subarray(at, to)).length;
      at = to;
      return counted;
    };
    for (const s of d.submatches) {
      const col = units(s.start);
      hits.push({
        relPath: d.path.text,
        line: d.line_number,
        col,
        matchLen: units(s.end) - col,
        lineText: text,
      });
    }
  }
  return hits;
}

const key = (h) => `${h.relPath}:${h.line}:${h.col}+${h.matchLen}`;
const keys = (hits) => hits.map(key).sort();

/**
 * The page's search result. Its hits come through the driver packed: each string once, and each hit
 * as its shape (keys and which values are strings) and values. A query with 128,000 hits, each with
 * its line, took 14 s through the driver as plain objects; the hits here are the page's, key for key.
 */
async function search(driver, root, query, options) {
  const r = await driver.executeAsyncScript((r, q, o, done) => {
    window.__velmarAutomation.search.searchWorkspaceText(r, q, o).then(
      ({ hits, ...res }) => {
        const strings = [];
        const stringIds = new Map();
        const stringId = (s) => {
          if (!stringIds.has(s)) stringIds.set(s, strings.push(s) - 1);
          return stringIds.get(s);
        };
        const shapes = [];
        const shapeIds = new Map();
        const rows = hits.map((h) => {
          const entries = Object.entries(h).filter(([, v]) => v !== undefined);
          const shape = entries.map(([k, v]) => [k, typeof v === 'string']);
          const name = JSON.stringify(shape);
          if (!shapeIds.has(name)) shapeIds.set(name, shapes.push(shape) - 1);
          return [shapeIds.get(name), ...entries.map(([, v]) => (typeof v === 'string' ? stringId(v) : v))];
        });
        done({ ok: true, res, packed: { strings, shapes, rows } });
      },
      (e) => done({ ok: false, error: String(e) }),
    );
  }, root, query, options);
  if (!r.ok) return r;
  const { strings, shapes, rows } = r.packed;
  const hits = rows.map(([shape, ...values]) => Object.fromEntries(shapes[shape].map(([k, isString], i) => [k, isString ? strings[values[i]] : values[i]])));
  return { ok: true, res: { ...r.res, hits } };
}

const QUERIES = [
  // [query, case-sensitive]
  ['foo', true],
  ['foo', false],
  ['FOO', true],
  ['  foo  ', false], // searched trimmed; ripgrep gets the trimmed text
  ['İ', true],
  ['İ', false],
  ['İstanbul', false],
  ['istanbul', false],
  ['i\u0307stanbul', true],
  ['straße', false],
  ['STRASSE', false],
  ['ß', false],
  ['kelvin', false],
  ['store', false],
  ['$store', true],
  ['a$store', true],
  ['σίσυφος', false],
  ['𐐨', false],
  ['😀', true],
  ['日本', true],
  ['aa', true],
  ['x.*y', true],
  ['(x)', false],
  ['hello world', false],
  ['naïve', false],
  ['xxxxxxxx', true],
];

describe('search against ripgrep', () => {
  let driver;
  let dir;
  let root;
  let files;

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'velmar-rg-'));
    root = path.join(await realpath(dir), 'tree');
    const generated = await makeTree(root);
    assert.ok(generated >= 250, `only ${generated} files generated`);
    files = await oracleFiles(root);
    driver = await launch();
    await openFolderInPage(driver, root);
    await waitFor(driver, () => document.querySelector('[data-testid="explorer"] [role="tree"]') !== null);
  });

  after(async () => {
    await quit(driver);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('ripgrep walks the files the page should search', (t) => {
    // The oracle's own filter, checked on the fixture's landmarks so that a wrong ripgrep
    // invocation cannot make both sides agree on nothing.
    for (const rel of ['.env.json', 'at-cap.txt', 'over-cap.txt', 'huge.md', 'bom.md', 'blob.txt', 'Makefile', 'Dockerfile',
      'views/page.ejs', 'keep.bak', 'lib/x.gen.ts', 'build/skip.ts', '.hidden/skip.ts', 'src/.config/skip.ts', 'coverage/skip.ts']) {
      if (!files.includes(rel)) assert.fail(`${rel} missing from ${files.length} files`);
    }
    for (const rel of files) {
      assert.doesNotMatch(rel, /(^|\/)(node_modules|dist|ignored)\/|^vendor\/|^\.git\/|notes\.ts\.bak|^src\/app\/x\.gen\.ts$|image\.png|zeros\.json/, rel);
    }
  });

  for (const [query, caseSensitive] of QUERIES) {
    test(`${JSON.stringify(query)} ${caseSensitive ? 'case-sensitive' : 'case-insensitive'}`, async (t) => {
      const want = oracleHits(root, files, query.trim(), caseSensitive);
      assert.ok(want.length > 0, 'the fixture has no match for this query');
      const r = await search(driver, root, query, { caseSensitive, maxResults: 1_000_000 });
      assert.ok(r.ok, r.error);
      const got = r.res;
      assert.equal(got.truncated, false);
      assert.equal(got.totalMatches, got.hits.length);
      assert.equal(got.fileCount, new Set(got.hits.map((h) => h.relPath)).size);
      const gotKeys = keys(got.hits);
      const wantKeys = keys(want);
      const gotSet = new Set(gotKeys);
      const wantSet = new Set(wantKeys);
      const missing = wantKeys.filter((k) => !gotSet.has(k));
      const extra = gotKeys.filter((k) => !wantSet.has(k));
      assert.deepEqual({ missing: missing.slice(0, 20), extra: extra.slice(0, 20) }, { missing: [], extra: [] });
      assert.equal(gotKeys.length, wantKeys.length);
      // Same hits, so the lines they carry can be compared one by one.
      const lineOf = new Map(want.map((h) => [key(h), h.lineText]));
      for (const h of got.hits) assert.equal(h.lineText, lineOf.get(key(h)), key(h));
      for (const h of got.hits) assert.equal(h.absPath, `${root}/${h.relPath}`);
    });
  }

  test('past the default hit limit every match is counted, 200 are listed', async (t) => {
    const all = oracleHits(root, files, 'foo', false);
    assert.ok(all.length > 200);
    const r = await search(driver, root, 'foo', {});
    assert.ok(r.ok, r.error);
    const { hits, truncated, totalMatches, fileCount, matchedFiles } = r.res;
    assert.equal(truncated, true);
    assert.equal(hits.length, 200);
    const wantKeys = new Set(keys(all));
    for (const h of hits) assert.ok(wantKeys.has(key(h)), key(h));
    assert.equal(totalMatches, all.length);
    const perFile = new Set(all.map((h) => h.relPath));
    assert.equal(fileCount, perFile.size);
    assert.deepEqual(matchedFiles.map((f) => f.relPath).sort(), [...perFile].sort());
  });
});

// ---- The whole workspace, in the view, against rg ----

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const TREE_FILES = 50_000;
const QUICK_OPEN_TARGET = 'quickopen-target-49999.ts';

/** Published packages as the registry serves them, packed from the lock-pinned installed copies (no network). */
function unpackPublished(dest) {
  const lock = JSON.parse(readFileSync(path.join(repo, 'package-lock.json'), 'utf8')).packages;
  const names = ['typescript', 'react-dom', 'nanoid'];
  mkdirSync(dest, { recursive: true });
  // One npm for the three: each start of it costs most of a second.
  const packs = JSON.parse(
    execFileSync('npm', ['pack', ...names.map((name) => path.join(repo, 'node_modules', name)), '--ignore-scripts', '--offline', '--json', '--pack-destination', dest], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }),
  );
  assert.deepEqual(packs.map((p) => p.name), names);
  for (const [i, name] of names.entries()) {
    const packed = packs[i];
    assert.equal(packed.integrity, lock[`node_modules/${name}`].integrity, `${name} is packed as the registry has it`);
    const out = path.join(dest, name);
    mkdirSync(out);
    execFileSync('tar', ['-xzf', path.join(dest, packed.filename), '-C', out, '--strip-components=1']);
    rmSync(path.join(dest, packed.filename));
  }
}

/**
 * 50,000 generated files in 2,500 folders, published packages, and files of the test's own
 * under a .gitignore (nested, with a negation): names only in a Dockerfile, an .ejs template and
 * dotfiles, a file over 200 KB, and words only past the 5,000th file.
 */
async function makeWorkspace(root) {
  const rand = rng(20261217);
  const dirs = [''];
  while (dirs.length < 2500) {
    const parent = dirs[Math.floor(rand() * dirs.length)];
    if (parent.split('/').length >= 6) continue;
    dirs.push(path.join(parent, `d${dirs.length}`));
  }
  // Written one after another: for 50,000 small files, batches of promises cost twice the time
  // and the CPU.
  for (const d of dirs) mkdirSync(path.join(root, 'gen', d), { recursive: true });
  const exts = ['ts', 'js', 'md', 'json', 'css', 'py'];
  for (let i = 0; i < TREE_FILES; i++) {
    const dir = i === TREE_FILES - 2 ? dirs[dirs.length - 1] : dirs[Math.floor(rand() * dirs.length)];
    const name = i === TREE_FILES - 2 ? QUICK_OPEN_TARGET : `f${i}.${exts[i % exts.length]}`;
    let text = `export function fn${i}(x) {\n  return x + ${i};\n}\n`;
    if (i > 45_000 && i % 997 === 0) text += '// pastfivethousand marks a file far into the walk\n';
    if (i % 50 === 0) text += 'const el = React.createElement("div");\n';
    writeFileSync(path.join(root, 'gen', dir, name), text);
  }
  // Binary files by content, which neither side searches.
  for (let i = 0; i < 50; i++) writeFileSync(path.join(root, 'gen', `image${i}.png`), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0x72, 0x65, 0x74, 0x75, 0x72, 0x6e]));
  unpackPublished(path.join(root, 'published'));
  const own = {
    '.gitignore': 'ignored/\n*.generated.ts\n!keep.generated.ts\nnode_modules/\n',
    'app/.gitignore': 'secret/\n',
    Dockerfile: 'FROM node:22\n# dockerword\nRUN npm ci && echo dockerword\n',
    'views/index.ejs': '<h1><%= title %></h1>\n<!-- ejsword --><p>ejsword</p>\n',
    '.env.example': 'DOTWORD=1\n',
    '.github/workflows/ci.yml': 'name: ci\n# dotword\n',
    'data/big.json': `${JSON.stringify({ rows: Array.from({ length: 12_000 }, (_, i) => `row ${i} of the generated data`) })}\n"bigword"\n`,
    'ignored/all.ts': 'dockerword ejsword dotword bigword pastfivethousand createElement return\n',
    'app/secret/keys.ts': 'dotword return\n',
    'app/a.generated.ts': 'dotword return\n',
    'app/keep.generated.ts': 'dotword return\n',
    'node_modules/dep/index.js': 'dotword return createElement\n',
  };
  for (const [rel, text] of Object.entries(own)) await put(root, rel, text);
}

function rgCount(root, query) {
  const out = rg(root, ['--fixed-strings', '--ignore-case', '--count-matches', '--with-filename', '--no-messages', ...RG_WALK, '--', query, '.']);
  let matches = 0;
  let files = 0;
  for (const line of out.split('\n').filter(Boolean)) {
    matches += Number(line.slice(line.lastIndexOf(':') + 1));
    files++;
  }
  return { matches, files };
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

/** The status line the view must show for rg's counts: the first 200 results when there are more. */
function expectedStatus({ matches, files }) {
  const counts = `${plural(matches, 'match', 'matches')} in ${plural(files, 'file', 'files')}`;
  return matches > 200 ? `200 results shown of ${counts}` : counts;
}

describe('the whole workspace in the search view and quick open, against rg', () => {
  let driver;
  let dir;
  let root;

  const viewState = () =>
    driver.executeScript(() => ({
      status: document.querySelector('[data-testid="search-status"]')?.textContent ?? null,
      leftOut: document.querySelector('[data-testid="search-left-out"]')?.textContent ?? null,
    }));

  async function searchInView(query, want) {
    if (!(await driver.executeScript(() => !!document.querySelector('[data-testid="search-view"]')))) {
      await driver.findElement(By.css('nav[aria-label="Views"] button[aria-label="Search"]')).click();
    }
    const input = await driver.findElement(By.css('input[placeholder="Search in files…"]'));
    await input.clear();
    await input.sendKeys(query);
    let last;
    for (const until = Date.now() + 60_000; Date.now() < until; ) {
      last = await viewState();
      if (last.status === want) return last;
      await new Promise((r) => setTimeout(r, 100));
    }
    await screenshot(driver, `search-whole-${query}.png`);
    assert.fail(`${JSON.stringify(query)}: the view shows ${JSON.stringify(last)}, rg's counts give ${JSON.stringify(want)}`);
  }

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'velmar-rg-whole-'));
    root = path.join(await realpath(dir), 'ws');
    await makeWorkspace(root);
    driver = await launch();
    await openFolderInPage(driver, root, { returning: true });
    await driver.findElement(By.css('nav[aria-label="Views"] button[aria-label="Search"]')).click();
  });

  after(async () => {
    await quit(driver);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('the files rg walks hold the landmarks, and the folder is no repository', () => {
    const files = new Set(rg(root, ['--files', ...RG_WALK]).split('\n').filter(Boolean));
    assert.ok(files.size > TREE_FILES, `${files.size} files`);
    for (const rel of ['Dockerfile', 'views/index.ejs', '.env.example', '.github/workflows/ci.yml', 'data/big.json', 'app/keep.generated.ts', 'published/typescript/lib/typescript.js']) {
      assert.ok(files.has(rel), rel);
    }
    for (const rel of ['ignored/all.ts', 'app/secret/keys.ts', 'app/a.generated.ts', 'node_modules/dep/index.js']) assert.ok(!files.has(rel), rel);
    assert.ok(readFileSync(path.join(root, 'data/big.json')).length > 200 * 1024);
    assert.throws(() => execFileSync('git', ['rev-parse', '--git-dir'], { cwd: root, stdio: 'ignore' }));
  });

  // Case-insensitive, as the view starts.
  for (const query of ['dockerword', 'ejsword', 'dotword', 'bigword', 'pastfivethousand', 'createElement', 'return', 'zq_absent_zq']) {
    test(`"${query}" counts as rg counts, and nothing is said to be left out`, async () => {
      const counts = rgCount(root, query);
      if (query !== 'zq_absent_zq') assert.ok(counts.matches > 0, 'the fixture has this word');
      const shown = await searchInView(query, expectedStatus(counts));
      assert.equal(shown.leftOut, null);
      if (query === 'return') await screenshot(driver, 'search-whole-truncated.png');
    });
  }

  test('the first hits show while the scan of the 50,000 files goes on, and the counts at its end are rg\'s', async () => {
    const counts = rgCount(root, 'return');
    // No hit row on screen to begin with.
    await searchInView('zq_absent_zq', '0 matches in 0 files');
    // Watches the view from inside the page: what the status line said when the first hit row
    // appeared.
    await driver.executeScript(() => {
      const seen = (window.__streamSeen = { statusAtFirstHit: null, hitsAtFirstHit: 0 });
      const view = document.querySelector('[data-testid="search-view"]');
      const observer = new MutationObserver(() => {
        const hits = view.querySelectorAll('[data-testid="search-hit"]').length;
        if (hits === 0) return;
        seen.statusAtFirstHit = view.querySelector('[data-testid="search-status"]')?.textContent ?? '';
        seen.hitsAtFirstHit = hits;
        observer.disconnect();
      });
      observer.observe(view, { childList: true, subtree: true, characterData: true });
    });
    const shown = await searchInView('return', expectedStatus(counts));
    const seen = await driver.executeScript(() => window.__streamSeen);
    assert.equal(seen.statusAtFirstHit, 'Searching…', `the first hits came with the status ${JSON.stringify(seen.statusAtFirstHit)}`);
    // The old view drew its first rows with the whole result: all 200.
    assert.ok(seen.hitsAtFirstHit > 0 && seen.hitsAtFirstHit < 200, `${seen.hitsAtFirstHit} rows at first`);
    assert.equal(shown.leftOut, null);
  });

  test('a file over 64 MiB is named as skipped while it is there, and only then', async () => {
    const huge = path.join(root, 'logs', 'huge.log');
    await mkdir(path.dirname(huge), { recursive: true });
    const line = 'an ordinary line of a log that grew for a long time\n';
    await writeFile(huge, `hugeword\n${line.repeat(Math.ceil((65 << 20) / line.length))}`);
    // rg reads it; the view does not, and says so.
    assert.deepEqual(rgCount(root, 'hugeword'), { matches: 1, files: 1 });
    let shown = await searchInView('hugeword', '0 matches in 0 files');
    await waitFor(driver, () => document.querySelector('[data-testid="search-left-out"]') !== null, 15_000);
    shown = await viewState();
    assert.equal(shown.leftOut, '1 file over 64 MiB skipped');
    await screenshot(driver, 'search-left-out.png');
    await rm(huge);
    // The view follows the workspace: the notice goes with the file.
    await waitFor(
      driver,
      () => document.querySelector('[data-testid="search-left-out"]') === null && document.querySelector('[data-testid="search-status"]')?.textContent === '0 matches in 0 files',
      15_000,
    );
  });

  test('quick open finds the 49,999th file and indexes every file rg lists, less binary names', async () => {
    const source = readFileSync(path.join(repo, 'src/quickOpen/fileSearch.ts'), 'utf8');
    const block = source.match(/SKIPPED_EXTENSIONS[^=]*= new Set\(\[([\s\S]*?)\]\)/);
    assert.ok(block, 'fileSearch.ts states SKIPPED_EXTENSIONS');
    const skipped = new Set([...block[1].matchAll(/'([^']*)'/g)].map((m) => m[1]));
    const byName = (rel) => {
      const name = rel.slice(rel.lastIndexOf('/') + 1);
      const dot = name.lastIndexOf('.');
      return dot < 0 || !skipped.has(name.slice(dot).toLowerCase());
    };
    const want = rg(root, ['--files', ...RG_WALK]).split('\n').filter(Boolean).filter(byName).length;
    await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('p').keyUp(Key.CONTROL).perform();
    await waitFor(driver, () => document.querySelector('[aria-label="Quick open"] input') === document.activeElement);
    await driver.switchTo().activeElement().sendKeys('quickopen-target');
    const first = await waitFor(driver, () => document.querySelector('[aria-label="Quick open"] [role="option"]')?.dataset.path ?? null, 60_000);
    assert.ok(first.endsWith(`/${QUICK_OPEN_TARGET}`), first);
    const footer = await driver.executeScript(() => document.querySelector('[aria-label="Quick open"]').textContent);
    assert.match(footer, new RegExp(`\\d+ results? of ${want} files`));
    await screenshot(driver, 'quick-open-whole.png');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
  });
});
