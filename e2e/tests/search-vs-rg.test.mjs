// The workspace text search of the real window against ripgrep on a generated tree: for every
// fixed query, both must report the same (file, line, column, length) set. ripgrep is told the
// walk's own rules (folders it never enters, the indexable extensions, the size cap) and is
// handed exactly the files it lists, less those that are not UTF-8, which the host cannot read.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, openFolderInPage, quit, waitFor } from '../lib/app.mjs';

const SIZE_CAP = 204_800;
const SKIPPED_DIRS = [
  'node_modules', '.git', '.velmar', 'dist', 'build', 'target', '.next', '.svelte-kit', '.cache', '.turbo',
  'coverage', '.vercel', '.netlify', '.idea', '.vscode', '.expo', '.gradle', 'vendor', 'venv', '.venv', '__pycache__',
];
const EXTENSIONS =
  'ts tsx js jsx mjs cjs vue svelte astro py rs go rb php java kt swift cs scala c h cpp hpp cc hh css scss sass less ' +
  'html htm json jsonc yml yaml toml xml md mdx rst txt sh bash zsh fish ps1 sql graphql gql proto tf hcl lua r';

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
  // Folders the walk never enters (also deep down), and one ignored by git only: the walk does not
  // read .gitignore, so it searches that one, and ripgrep is told to do the same (--no-ignore).
  for (const dir of ['node_modules/dep', 'src/node_modules/x', 'dist', 'build', 'vendor', '__pycache__', '.venv', 'coverage', '.hidden', 'src/.config']) {
    await put(root, `${dir}/skip.ts`, 'foo Foo FOO $store İ\n');
  }
  await put(root, '.gitignore', 'ignored/\n');
  for (let i = 0; i < 5; i++) await put(root, `ignored/g${i}.ts`, textFile(rand));
  // Hidden files (not folders) are searched.
  await put(root, '.env.json', '{ "foo": "$store" }\n');
  // Not indexable by name: no extension, unknown extensions.
  await put(root, 'Makefile', 'foo\n');
  await put(root, 'notes.ts.bak', 'foo\n');
  await put(root, 'image.png', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 0x66, 0x6f, 0x6f, 0xff, 0xfe]));
  // Binary content under text names: invalid UTF-8 (the host refuses to read it) and valid UTF-8
  // with zero bytes (read and searched like any text).
  await put(root, 'blob.txt', Buffer.concat([Buffer.from('foo\n'), Buffer.from([0xff, 0xfe, 0xc3, 0x28]), Buffer.from('\nfoo\n')]));
  await put(root, 'zeros.json', Buffer.from('foo\0bar\0\0FOO\nx\0foo\n'));
  // A byte-order mark before a match on the first line.
  await put(root, 'bom.md', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('foo İstanbul\r\nfoo\n')]));
  // The size cap: at the cap searched, one byte over not.
  const sized = (bytes) => {
    const head = 'foo straße 😀\n';
    return head + 'x'.repeat(bytes - Buffer.byteLength(head) - 1) + '\n';
  };
  await put(root, 'at-cap.txt', sized(SIZE_CAP));
  await put(root, 'over-cap.txt', sized(SIZE_CAP + 1));
  await put(root, 'huge.md', sized(3 * SIZE_CAP));
  // A real repository: its .git folder holds text files too, none of which may show up.
  execFileSync('git', ['init', '-q'], { cwd: root });
  execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.invalid', 'commit', '-q', '--allow-empty', '-m', 'foo $store'], { cwd: root });
  return n;
}

function isUtf8(buf) {
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(buf);
    return true;
  } catch {
    return false;
  }
}

function rg(root, args) {
  try {
    return execFileSync('rg', ['--no-config', ...args], { cwd: root, maxBuffer: 1 << 28, encoding: 'utf8' });
  } catch (e) {
    if (e.status === 1) return ''; // no match
    throw e;
  }
}

/** The files ripgrep walks under the same rules as the page's walk. */
async function oracleFiles(root) {
  const listed = rg(root, [
    '--files', '--no-ignore', '--hidden', '--max-filesize', String(SIZE_CAP),
    ...SKIPPED_DIRS.map((d) => `--glob=!${d}/`), '--glob=!.*/',
    `--iglob=*.{${EXTENSIONS.split(' ').join(',')}}`,
  ]).split('\n').filter(Boolean);
  const files = [];
  for (const rel of listed) if (isUtf8(await readFile(path.join(root, rel)))) files.push(rel);
  return files.sort();
}

/** UTF-16 offsets of a line's byte offsets, counted once per line (a minified line has thousands of matches). */
function utf16Offsets(bytes) {
  const at = new Uint32Array(bytes.length + 1);
  let units = 0;
  for (let i = 0; i < bytes.length; i++) {
    at[i] = units;
    const b = bytes[i];
    // A lead byte starts a character: four-byte ones take two code units, the others one.
    if ((b & 0xc0) !== 0x80) units += b >= 0xf0 ? 2 : 1;
  }
  at[bytes.length] = units;
  return at;
}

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
    const line = Buffer.from(d.lines.text, 'utf8');
    const text = cutLine(line.toString('utf8').replace(/\n$/, ''));
    const units = utf16Offsets(line);
    for (const s of d.submatches) {
      hits.push({
        relPath: d.path.text,
        line: d.line_number,
        col: units[s.start],
        matchLen: units[s.end] - units[s.start],
        lineText: text,
      });
    }
  }
  return hits;
}

const key = (h) => `${h.relPath}:${h.line}:${h.col}+${h.matchLen}`;
const keys = (hits) => hits.map(key).sort();

function search(driver, root, query, options) {
  return driver.executeAsyncScript((r, q, o, done) => {
    window.__velmarAutomation.search.searchWorkspaceText(r, q, o).then(
      (res) => done({ ok: true, res }),
      (e) => done({ ok: false, error: String(e) }),
    );
  }, root, query, options);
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
    for (const rel of ['.env.json', 'at-cap.txt', 'zeros.json', 'bom.md', 'ignored/g0.ts']) {
      if (!files.includes(rel)) assert.fail(`${rel} missing from ${files.length} files`);
    }
    // Upper-case extensions count, and only exact folder names are skipped.
    for (const re of [/^Build\//, /^src\/builder\//, /\.TS$/, /\.Md$/]) assert.ok(files.some((f) => re.test(f)), String(re));
    for (const rel of files) {
      assert.doesNotMatch(rel, /(^|\/)(node_modules|dist|build|vendor|__pycache__|coverage|\.[^/]+)\/|over-cap|huge|blob|Makefile|\.bak$|\.png$/, rel);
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

  test('the default hit limit stops the scan at the file where it is reached', async (t) => {
    const all = oracleHits(root, files, 'foo', false);
    assert.ok(all.length > 200);
    const perFile = new Map();
    for (const h of all) perFile.set(h.relPath, (perFile.get(h.relPath) ?? 0) + 1);
    const r = await search(driver, root, 'foo', {});
    assert.ok(r.ok, r.error);
    const { hits, truncated, totalMatches, fileCount } = r.res;
    assert.equal(truncated, true);
    assert.equal(hits.length, 200);
    const wantKeys = new Set(keys(all));
    for (const h of hits) assert.ok(wantKeys.has(key(h)), key(h));
    // Every file with hits was counted whole; the file that hit the limit may add hits not listed.
    const listedFiles = [...new Set(hits.map((h) => h.relPath))];
    const counted = listedFiles.reduce((n, f) => n + perFile.get(f), 0);
    assert.ok(fileCount === listedFiles.length || fileCount === listedFiles.length + 1, `fileCount ${fileCount}`);
    if (fileCount === listedFiles.length) assert.equal(totalMatches, counted);
    else assert.ok(totalMatches > counted);
    // All hits of each listed file but the last are present.
    for (const f of listedFiles.slice(0, -1)) assert.equal(hits.filter((h) => h.relPath === f).length, perFile.get(f), f);
  });
});
