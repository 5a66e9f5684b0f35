// Workspace text search in the real window against ripgrep on the same files: a generated tree
// of 50,000 files and /usr/include, a few fixed queries, wall time to all results and to the first.
// Run: bench/run.sh search (needs rg: apt-get install ripgrep).
import { test } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, quit } from '../e2e/lib/app.mjs';
import { longScripts, machineLine, median, ms, openFolder, pause, rng, table } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const TREE_FILES = 50_000;
const RG_RUNS = 3;
const GOAL_ALL = 1.5;

/**
 * The walk's limits as the page's source states them, so that rg gets the same file set as the
 * page even when they change. A mismatch in the counts below means the embedded UI is older.
 */
function walkLimits() {
  const src = readFileSync(path.join(here, '../src/search/textSearch.ts'), 'utf8');
  const num = (name) => {
    const m = src.match(new RegExp(`export const ${name} = ([\\d_]+);`));
    if (!m) throw new Error(`textSearch.ts no longer states ${name}`);
    return Number(m[1].replace(/_/g, ''));
  };
  const strings = (re, what) => {
    const m = src.match(re);
    if (!m) throw new Error(`textSearch.ts no longer states ${what} in a form this benchmark reads`);
    return [...m[1].matchAll(/'([^']*)'/g)].map((x) => x[1]);
  };
  return {
    maxFiles: num('MAX_FILES'),
    maxFileBytes: num('MAX_FILE_BYTES'),
    defaultMaxResults: num('DEFAULT_MAX_RESULTS'),
    skippedDirs: strings(/const SKIPPED_DIRS = new Set\(\[([\s\S]*?)\]\)/, 'SKIPPED_DIRS'),
    exts: strings(/const TEXT_EXTENSIONS = new Set\(\s*\(([\s\S]*?)\)\.split/, 'TEXT_EXTENSIONS').join('').split(' '),
  };
}

// ---- The generated tree ----

const WORDS = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima'];
const DIR_NAMES = ['src', 'lib', 'core', 'util', 'components', 'features', 'server', 'client', 'tests', 'internal', 'api', 'models'];
// Weights out of 100; png and lock are not text to the page and are binary or skipped for rg.
const EXTS = [['ts', 30], ['js', 12], ['py', 10], ['md', 8], ['json', 8], ['css', 5], ['go', 5], ['txt', 5], ['c', 4], ['h', 3], ['png', 5], ['lock', 5]];

function linePool(r) {
  const pick = (a) => a[Math.floor(r() * a.length)];
  const lines = [];
  for (let i = 0; i < 512; i++) {
    const a = pick(WORDS);
    const b = pick(WORDS);
    const n = Math.floor(r() * 10000);
    const kinds = [
      `export function ${a}${n}(${b}: number): number {`,
      `  return ${a} + ${b} * ${n};`,
      `  const ${a}_${b} = compute(${n}, "${b}");`,
      `}`,
      `// ${a} ${b} handles the ${n}th case of the ${pick(WORDS)} path`,
      `  if (${a} > ${n}) return ${b};`,
      `import { ${a}, ${b} } from './${pick(DIR_NAMES)}/${a}';`,
      ``,
    ];
    lines.push(i === 77 ? `  const bravo_delta = ${n}; // rarely used` : kinds[Math.floor(r() * kinds.length)]);
  }
  return lines;
}

/** Sizes: most files small, some medium, a few above the page's per-file limit. */
function fileSize(r) {
  const u = r();
  const logUniform = (lo, hi) => Math.round(Math.exp(Math.log(lo) + r() * (Math.log(hi) - Math.log(lo))));
  if (u < 0.94) return logUniform(64, 16 * 1024);
  if (u < 0.995) return logUniform(16 * 1024, 96 * 1024);
  return logUniform(200 * 1024, 300 * 1024);
}

function generateTree(root) {
  const r = rng(20251216);
  const pool = linePool(r);
  const dirs = [{ rel: '', depth: 0 }];
  // Folders the page's walk skips: a share of the files lands in them, as in real projects.
  for (const special of ['node_modules', '.git', 'dist']) dirs.push({ rel: special, depth: 1 });
  for (let i = 0; dirs.length < 2500; i++) {
    const parent = dirs[Math.floor(r() * dirs.length)];
    if (parent.depth >= 6) continue;
    dirs.push({ rel: path.join(parent.rel, `${DIR_NAMES[Math.floor(r() * DIR_NAMES.length)]}${i}`), depth: parent.depth + 1 });
  }
  for (const d of dirs) mkdirSync(path.join(root, d.rel), { recursive: true });
  const extTable = EXTS.flatMap(([e, w]) => Array(w).fill(e));
  let bytes = 0;
  for (let i = 0; i < TREE_FILES; i++) {
    const dir = dirs[Math.floor(r() * dirs.length)].rel;
    const ext = extTable[Math.floor(r() * extTable.length)];
    const size = fileSize(r);
    let content;
    if (ext === 'png') {
      content = Buffer.alloc(size);
      for (let k = 0; k < size; k++) content[k] = Math.floor(r() * 256);
    } else {
      const parts = [];
      let len = 0;
      while (len < size) {
        const line = pool[Math.floor(r() * pool.length)];
        parts.push(line);
        len += line.length + 1;
      }
      // A rare identifier, in two casings, in about one file in three hundred.
      if (r() < 0.003) parts.splice(Math.floor(r() * parts.length), 0, `  const velmarNeedle = ${i}; // VelmarNeedle`);
      content = parts.join('\n') + '\n';
    }
    writeFileSync(path.join(root, dir, `f${i}.${ext}`), content);
    bytes += content.length;
  }
  return { dirs: dirs.length, bytes };
}

// ---- The page's side ----

/** The page's own walk, replayed through the same host commands, to learn which files it reads. */
async function pageFileSet(driver, root, limits) {
  return driver.executeAsyncScript(
    async (root, cfg, done) => {
      const skipped = new Set(cfg.skippedDirs);
      const exts = new Set(cfg.exts);
      const ext = (n) => {
        const d = n.lastIndexOf('.');
        return d === -1 ? '' : n.slice(d + 1).toLowerCase();
      };
      const files = [];
      let bytes = 0;
      let dirs = 0;
      const visit = async (dir) => {
        let entries;
        try {
          entries = await window.__VELMAR__.invoke('read_dir', { path: dir });
        } catch {
          return;
        }
        dirs++;
        for (const e of entries) {
          if (files.length >= cfg.maxFiles) return;
          if (e.is_dir) {
            if (skipped.has(e.name) || e.name.startsWith('.')) continue;
            await visit(e.path);
          } else if (exts.has(ext(e.name)) && e.size <= cfg.maxFileBytes) {
            try {
              await window.__VELMAR__.invoke('read_file', { path: e.path });
            } catch {
              continue;
            }
            files.push(e.path);
            bytes += e.size;
          }
        }
      };
      const t0 = performance.now();
      try {
        await visit(root);
        done({ files, bytes, dirs, ms: performance.now() - t0 });
      } catch (e) {
        done({ error: String(e) });
      }
    },
    root,
    limits,
  );
}

async function pageSearch(driver, root, query, maxResults) {
  const r = await driver.executeAsyncScript(
    (root, query, maxResults, done) => {
      const t0 = performance.now();
      window.__velmarAutomation.search.searchWorkspaceText(root, query, { maxResults }).then(
        (res) =>
          done({
            ms: performance.now() - t0,
            hits: res.hits.length,
            totalMatches: res.totalMatches,
            fileCount: res.fileCount,
            truncated: res.truncated,
          }),
        (e) => done({ error: String(e) }),
      );
    },
    root,
    query,
    maxResults,
  );
  if (r.error) throw new Error(`searchWorkspaceText(${query}) failed: ${r.error}`);
  return r;
}

// ---- ripgrep ----

/** One rg run: time to its first line of output and to its exit, and what it found. */
function rgRun(args) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    let first = NaN;
    const chunks = [];
    const child = spawn('rg', args, { stdio: ['ignore', 'pipe', 'ignore'] });
    child.stdout.on('data', (c) => {
      if (Number.isNaN(first)) first = performance.now() - t0;
      chunks.push(c);
    });
    child.on('error', reject);
    child.on('close', (code) => {
      const total = performance.now() - t0;
      if (code !== 0 && code !== 1) return reject(new Error(`rg exited with ${code}`));
      const out = Buffer.concat(chunks).toString('utf8');
      const lines = out ? out.split('\n').filter(Boolean) : [];
      // --vimgrep prints one line per match: path:line:column:text.
      const files = new Set(lines.map((l) => l.slice(0, l.indexOf(':'))));
      resolve({ first, total, matches: lines.length, files: files.size });
    });
  });
}

async function rgBest(args) {
  const runs = [];
  for (let i = 0; i < RG_RUNS; i++) runs.push(await rgRun(args));
  return { ...runs[0], first: median(runs.map((r) => r.first)), total: median(runs.map((r) => r.total)) };
}

// The page's default: case-insensitive substring.
const RG_FLAGS = ['--no-config', '--fixed-strings', '--ignore-case', '--text', '--vimgrep', '--color', 'never', '--no-messages'];

async function benchTree(driver, label, root, queries, limits) {
  await openFolder(driver, root);
  await pause(2000);
  const set = await pageFileSet(driver, root, limits);
  if (set.error) throw new Error(`walking ${root} failed: ${set.error}`);
  // Warm both sides' caches the same way before anything is timed.
  await pageSearch(driver, root, queries[queries.length - 1], Number.MAX_SAFE_INTEGER);
  await rgRun([...RG_FLAGS, '--', queries[0], ...set.files]);

  const rows = [['query', 'page 1st', `page ${limits.defaultMaxResults}`, 'page all', 'page all, first run', 'rg 1st', 'rg all', 'page/rg all', 'page/rg 1st', 'goals', 'matches page/rg', 'files page/rg']];
  const mismatches = [];
  const whole = [['query', 'rg 1st', 'rg all', 'matches', 'files']];
  for (const q of queries) {
    const first = await pageSearch(driver, root, q, 1);
    const view = await pageSearch(driver, root, q, limits.defaultMaxResults);
    // As many runs as rg gets, the median timed: the first run of a query also pays for the
    // engine's compiling of the page's matching code, shown beside it.
    const alls = [];
    for (let i = 0; i < RG_RUNS; i++) alls.push(await pageSearch(driver, root, q, Number.MAX_SAFE_INTEGER));
    const all = { ...alls[0], ms: median(alls.map((a) => a.ms)) };
    const rg = await rgBest([...RG_FLAGS, '--', q, ...set.files]);
    const firstKnown = all.totalMatches > 0;
    rows.push([
      q,
      firstKnown ? ms(first.ms) : `(none) ${ms(first.ms)}`,
      ms(view.ms) + (view.truncated ? ' T' : ''),
      ms(all.ms),
      ms(alls[0].ms),
      ms(rg.first),
      ms(rg.total),
      (all.ms / rg.total).toFixed(1),
      firstKnown && Number.isFinite(rg.first) ? (first.ms / rg.first).toFixed(1) : 'n/a',
      [all.ms <= GOAL_ALL * rg.total ? 'all met' : 'all MISSED', !firstKnown || !Number.isFinite(rg.first) ? '' : first.ms <= rg.first ? '1st met' : '1st MISSED']
        .filter(Boolean)
        .join(', '),
      `${all.totalMatches}/${rg.matches}`,
      `${all.fileCount}/${rg.files}`,
    ]);
    if (alls.some((a) => a.totalMatches !== rg.matches || a.fileCount !== rg.files)) mismatches.push(q);
    const w = await rgBest([...RG_FLAGS.filter((f) => f !== '--text'), '--', q, root]);
    whole.push([q, ms(w.first), ms(w.total), w.matches, w.files]);
  }

  console.log(`\n== ${label}: ${root}`);
  console.log(
    `file set (the page's walk, replayed): ${set.files.length} files, ${(set.bytes / 1048576).toFixed(1)} MiB, in ${set.dirs} folders` +
      ` (text extensions only, <= ${limits.maxFileBytes} bytes each, first ${limits.maxFiles} in walk order,` +
      ` skipping dot-folders and ${limits.skippedDirs.length} named ones); walk + read alone took ${ms(set.ms)} in the page`,
  );
  console.log(`rg got exactly these ${set.files.length} paths as arguments: ${RG_FLAGS.join(' ')} (median of ${RG_RUNS}, rg's default threads)`);
  console.log(table(rows));
  console.log(
    'page 1st: a scan with maxResults 1 (searchWorkspaceText reports no hit before it returns, so the first hit is timed by a scan that stops at it);' +
      ` T: stopped at ${limits.defaultMaxResults} hits as the search view does; rg 1st: time to rg's first line of output.`,
  );
  console.log(`goals: page all <= ${GOAL_ALL}x rg all (medians of ${RG_RUNS} runs each); page 1st no later than rg 1st.`);
  console.log(mismatches.length ? `RESULT MISMATCH between page and rg for: ${mismatches.join(', ')}` : 'page and rg found the same matches and files for every query.');
  console.log(`for scale, rg over the whole of ${root} with its own filters (hidden folders and binary files skipped):`);
  console.log(table(whole));
}

test('workspace text search: page vs rg', async () => {
  if (spawnSync('rg', ['--version']).status !== 0) throw new Error('rg is missing: apt-get install ripgrep');
  const limits = walkLimits();
  console.log(machineLine());
  const scratch = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-search-bench-')));
  const tree = path.join(scratch, 'tree');
  let driver;
  try {
    const t0 = performance.now();
    const made = generateTree(tree);
    console.log(`generated ${TREE_FILES} files in ${made.dirs} folders, ${(made.bytes / 1048576).toFixed(0)} MiB, in ${ms(performance.now() - t0)}`);
    driver = await launch();
    await longScripts(driver);
    if (!(await driver.executeScript(() => !!window.__velmarAutomation?.search?.searchWorkspaceText))) {
      throw new Error('the page does not expose searchWorkspaceText to automation: rebuild the UI and the host');
    }
    await benchTree(driver, 'generated tree', tree, ['return', 'velmarNeedle', 'bravo_delta', 'zq_absent_zq'], limits);
    await benchTree(driver, 'system headers', '/usr/include', ['size_t', 'pthread_mutex_lock', 'EXIT_SUCCESS', 'zq_absent_zq'], limits);
  } finally {
    await quit(driver);
    rmSync(scratch, { recursive: true, force: true });
  }
});
