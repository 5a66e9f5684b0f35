// Workspace text search and quick open's index in the real window against ripgrep on the same
// trees: a generated git tree of 50,000 files (with a .gitignore) and /usr/include, a few fixed
// queries, wall time to all results and to the first; and a 100,000-file tree indexed by quick
// open against `rg --files`. rg runs with its own filters on the whole tree.
// Run: bench/run.sh search (needs rg: apt-get install ripgrep); several builds side by side:
// VELMAR_BENCH_APPS="old new" VELMAR_BENCH_ROUNDS=2, rounds alternating between them.
import { test } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, quit } from '../e2e/lib/app.mjs';
import { longScripts, machineLine, median, ms, openFolder, pause, rng, table } from './lib.mjs';

const TREE_FILES = 50_000;
const RG_RUNS = 3;
const GOAL_ALL = 1.5;

const DEFAULT_MAX_RESULTS = 200;
const INDEX_FILES = 100_000;
const GOAL_INDEX = 1.5;

// ---- The generated tree ----

const WORDS = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima'];
const DIR_NAMES = ['src', 'lib', 'core', 'util', 'components', 'features', 'server', 'client', 'tests', 'internal', 'api', 'models'];
// Weights out of 100; png is binary by content, and lock files are ignored by the tree's .gitignore.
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

/** Sizes: most files small, some medium, a few above 200 KB. */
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
  // Ignored folders: a share of the files lands in them, as in real projects.
  for (const special of ['node_modules', 'dist']) dirs.push({ rel: special, depth: 1 });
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
  writeFileSync(path.join(root, '.gitignore'), 'node_modules/\ndist/\n*.lock\n');
  // A repository without commits: rg honours .gitignore only inside one.
  spawnSync('git', ['init', '-q'], { cwd: root });
  return { dirs: dirs.length, bytes };
}

// ---- The page's side ----

/**
 * One search as the view runs it. `first` is when its first hit reached the view: the first
 * progress snapshot where the build streams them, else the resolved result (the view of a build
 * without progress shows nothing before that).
 */
async function pageSearch(driver, root, query, maxResults) {
  const r = await driver.executeAsyncScript(
    (root, query, maxResults, done) => {
      const t0 = performance.now();
      let first = NaN;
      const onProgress = (partial) => {
        if (Number.isNaN(first) && partial.hits.length > 0) first = performance.now() - t0;
      };
      window.__velmarAutomation.search.searchWorkspaceText(root, query, { maxResults, onProgress }).then(
        (res) => {
          const ms = performance.now() - t0;
          done({
            ms,
            first: Number.isNaN(first) && res.hits.length > 0 ? ms : first,
            streamed: !Number.isNaN(first),
            hits: res.hits.length,
            totalMatches: res.totalMatches,
            fileCount: res.fileCount,
            truncated: res.truncated,
            oversize: res.oversize,
            unreadable: res.unreadable,
          });
        },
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
      if (args.includes('--files')) return resolve({ first, total, matches: lines.length, files: lines.length });
      resolve({ first, total, matches: lines.length, files: files.size });
    });
  });
}

async function rgBest(args) {
  const runs = [];
  for (let i = 0; i < RG_RUNS; i++) runs.push(await rgRun(args));
  return { ...runs[0], first: median(runs.map((r) => r.first)), total: median(runs.map((r) => r.total)) };
}

// The page's default: case-insensitive substring. rg keeps its own filters (ignore files, hidden
// files and binary files skipped).
const RG_FLAGS = ['--no-config', '--fixed-strings', '--ignore-case', '--vimgrep', '--color', 'never', '--no-messages'];
// The files the page searches, for the counts: hidden files too, not .git or the IDE's .velmar.
const RG_SAME_SET = ['--hidden', '--no-require-git', '--glob=!.git', '--glob=!.velmar'];

/**
 * Opens `root` and waits until it is the workspace: a window started again reopens the last
 * folder of the previous round on its own, which can land after this one.
 */
async function openTree(driver, root) {
  for (let i = 0; i < 10; i++) {
    await openFolder(driver, root);
    await pause(2000);
    if ((await driver.executeScript(() => window.__velmarAutomation.workspace.getState().root)) === root) return;
  }
  throw new Error(`${root} did not stay the workspace`);
}

/** Each query of one tree in one window: the page's runs and rg's, taken in turn. */
async function measureTree(driver, root, queries) {
  await openTree(driver, root);
  // Warm both sides' caches the same way before anything is timed.
  await pageSearch(driver, root, queries[queries.length - 1], Number.MAX_SAFE_INTEGER);
  await rgRun([...RG_FLAGS, '--', queries[0], root]);
  const out = new Map();
  for (const q of queries) {
    const views = [];
    const alls = [];
    const rgs = [];
    // As many runs as rg gets, taken in turn with rg's; the first run of a query also pays for
    // the engine's compiling of the page's matching code, shown apart.
    for (let i = 0; i < RG_RUNS; i++) {
      views.push(await pageSearch(driver, root, q, DEFAULT_MAX_RESULTS));
      alls.push(await pageSearch(driver, root, q, Number.MAX_SAFE_INTEGER));
      rgs.push(await rgRun([...RG_FLAGS, '--', q, root]));
    }
    const same = await rgRun([...RG_FLAGS, ...RG_SAME_SET, '--', q, root]);
    out.set(q, { views, alls, rgs, same });
  }
  return out;
}

function printTree(label, root, queries, byApp) {
  const rows = [['build', 'query', 'page 1st', `page ${DEFAULT_MAX_RESULTS}`, 'page all', 'page all, first run', 'rg 1st', 'rg all', 'page/rg all', 'page/rg 1st', 'goals', 'matches page/rg', 'files page/rg', 'left out']];
  const mismatches = [];
  for (const q of queries) {
    for (const [app, rounds] of byApp) {
      const runs = rounds.map((r) => r.get(q));
      const views = runs.flatMap((r) => r.views);
      const alls = runs.flatMap((r) => r.alls);
      const rgs = runs.flatMap((r) => r.rgs);
      const same = runs[0].same;
      const first = median(views.map((v) => v.first));
      const view = median(views.map((v) => v.ms));
      const all = median(alls.map((a) => a.ms));
      const rgFirst = median(rgs.map((r) => r.first));
      const rgAll = median(rgs.map((r) => r.total));
      const found = alls[0].totalMatches > 0;
      rows.push([
        path.basename(path.dirname(app)) + '/' + path.basename(app),
        q,
        found ? ms(first) + (views.every((v) => v.streamed) ? '' : ' R') : 'n/a',
        ms(view) + (views[0].truncated ? ' T' : ''),
        ms(all),
        ms(runs[0].alls[0].ms),
        ms(rgFirst),
        ms(rgAll),
        (all / rgAll).toFixed(2),
        found && Number.isFinite(rgFirst) ? (first / rgFirst).toFixed(2) : 'n/a',
        [all <= GOAL_ALL * rgAll ? 'all met' : 'all MISSED', !found || !Number.isFinite(rgFirst) ? '' : first <= rgFirst ? '1st met' : '1st MISSED']
          .filter(Boolean)
          .join(', '),
        `${alls[0].totalMatches}/${same.matches}`,
        `${alls[0].fileCount}/${same.files}`,
        `${alls[0].oversize ?? 0} over 64 MiB, ${alls[0].unreadable ?? 0} unreadable`,
      ]);
      if (alls.some((a) => a.totalMatches !== same.matches || a.fileCount !== same.files)) mismatches.push(`${q} (${app})`);
    }
  }
  console.log(`\n== ${label}: ${root}`);
  console.log(`rg: ${RG_FLAGS.join(' ')} -- QUERY ${root} (its own filters; rg's default threads)`);
  console.log(table(rows));
  console.log(
    `page 1st: from the call to the first hit handed to the view (R: the build streams no hits, so the view shows its first when the ${DEFAULT_MAX_RESULTS}-hit search resolves);` +
      ` T: more than ${DEFAULT_MAX_RESULTS} hits, the rest counted; rg 1st: time to rg's first line of output. All medians over every run of every round.`,
  );
  console.log(`goals: page all <= ${GOAL_ALL}x rg all; page 1st no later than rg 1st.`);
  console.log(`counts: page against rg ${RG_SAME_SET.join(' ')} (the page also searches hidden files)`);
  console.log(mismatches.length ? `RESULT MISMATCH between page and rg for: ${mismatches.join(', ')}` : 'page and rg found the same matches and files for every query.');
}

function makeIndexTree(root) {
  const r = rng(7);
  const dirs = [''];
  while (dirs.length < 4000) {
    const parent = dirs[Math.floor(r() * dirs.length)];
    if (parent.split('/').length >= 7) continue;
    dirs.push(path.join(parent, `${DIR_NAMES[Math.floor(r() * DIR_NAMES.length)]}${dirs.length}`));
  }
  for (const d of dirs) mkdirSync(path.join(root, d), { recursive: true });
  for (let i = 0; i < INDEX_FILES; i++) writeFileSync(path.join(root, dirs[Math.floor(r() * dirs.length)], `f${i}.ts`), '');
  spawnSync('git', ['init', '-q'], { cwd: root });
  return dirs.length;
}

/** Quick open's index of a tree of tiny files, as the palette builds it, against `rg --files`. */
async function measureIndex(driver, root) {
  await openTree(driver, root);
  const walk = () =>
    driver.executeAsyncScript((root, done) => {
      const t0 = performance.now();
      window.__velmarAutomation.quickOpen.walkWorkspace(root).then(
        (files) => done({ ms: performance.now() - t0, files: files.length }),
        (e) => done({ error: String(e) }),
      );
    }, root);
  await walk();
  await rgRun(['--no-config', '--files', root]);
  const pages = [];
  const rgs = [];
  for (let i = 0; i < RG_RUNS; i++) {
    const p = await walk();
    if (p.error) throw new Error(`walkWorkspace failed: ${p.error}`);
    pages.push(p);
    rgs.push(await rgRun(['--no-config', '--files', root]));
  }
  return { pages, rgs };
}

function printIndex(dirs, byApp) {
  const rows = [['build', 'page (walkWorkspace)', 'rg --files', 'page/rg', 'goal', 'files page/rg']];
  for (const [app, rounds] of byApp) {
    const pages = rounds.flatMap((r) => r.pages);
    const rgs = rounds.flatMap((r) => r.rgs);
    const page = median(pages.map((p) => p.ms));
    const rgAll = median(rgs.map((x) => x.total));
    rows.push([path.basename(path.dirname(app)) + '/' + path.basename(app), ms(page), ms(rgAll), (page / rgAll).toFixed(2), page <= GOAL_INDEX * rgAll ? 'met' : 'MISSED', `${pages[0].files}/${rgs[0].matches}`]);
  }
  console.log(`\n== quick open's index: ${INDEX_FILES} files in ${dirs} folders`);
  console.log(table(rows));
  console.log(`goal: quick open's index <= ${GOAL_INDEX}x rg --files (medians over every run of every round, page and rg taken in turn).`);
}

const TREE_QUERIES = ['return', 'velmarNeedle', 'bravo_delta', 'zq_absent_zq'];
const HEADER_QUERIES = ['size_t', 'pthread_mutex_lock', 'EXIT_SUCCESS', 'zq_absent_zq'];

test('workspace text search and quick open: page vs rg', async () => {
  if (spawnSync('rg', ['--version']).status !== 0) throw new Error('rg is missing: apt-get install ripgrep');
  console.log(machineLine());
  const apps = (process.env.VELMAR_BENCH_APPS || process.env.VELMAR_APP).split(/\s+/).filter(Boolean);
  const rounds = Number(process.env.VELMAR_BENCH_ROUNDS) || 1;
  const scratch = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-search-bench-')));
  const tree = path.join(scratch, 'tree');
  const indexTree = path.join(scratch, 'index-tree');
  const results = new Map(apps.map((a) => [a, { tree: [], headers: [], index: [] }]));
  try {
    const t0 = performance.now();
    const made = generateTree(tree);
    console.log(`generated ${TREE_FILES} files in ${made.dirs} folders, ${(made.bytes / 1048576).toFixed(0)} MiB, in ${ms(performance.now() - t0)}`);
    const indexDirs = makeIndexTree(indexTree);
    // Rounds alternate between the builds, so that load on the machine falls on each alike.
    for (let r = 0; r < rounds; r++) {
      for (const app of apps) {
        const driver = await launch({ binary: app });
        try {
          await longScripts(driver);
          if (!(await driver.executeScript(() => !!window.__velmarAutomation?.quickOpen?.walkWorkspace))) {
            throw new Error('the page does not expose quick open to automation: rebuild the UI and the host');
          }
          const into = results.get(app);
          into.tree.push(await measureTree(driver, tree, TREE_QUERIES));
          into.headers.push(await measureTree(driver, '/usr/include', HEADER_QUERIES));
          into.index.push(await measureIndex(driver, indexTree));
        } finally {
          await quit(driver);
        }
      }
    }
    const pick = (k) => new Map([...results].map(([app, r]) => [app, r[k]]));
    printTree('generated tree', tree, TREE_QUERIES, pick('tree'));
    printTree('system headers', '/usr/include', HEADER_QUERIES, pick('headers'));
    printIndex(indexDirs, pick('index'));
    console.log(`${machineLine()} (at the end); ${rounds} round(s) per build`);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});
