// The codebase baseline: learnt from a small sample of the project's sources, cached per checkout
// in `.velmar/baseline.json` and turned into the first layer of the agents' style context.
import { hostCommands, type DirEntry } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import {
  analyzerOf,
  type BaselineDimension,
  type BaselineDimensions,
  type LanguageAnalyzer,
  type SampledFile,
} from './baselineAnalyzers';
import { errorText, openRoot, readOrNull, rootStillOpen, trimRoot, under, underOrRelative } from './paths';
import { BASELINE_PATH, coversBaseline } from './standards';

export const BASELINE_MAX_FILES = 5000;
export const BASELINE_MAX_LISTINGS = 5000;
export const BASELINE_SAMPLE_SIZE = 30;
export const BASELINE_COOLDOWN_MS = 30_000;
export const BASELINE_MAX_SAMPLE_BYTES = 1024 * 1024;

export const BASELINE_SKIP_DIRS: ReadonlySet<string> = new Set([
  'node_modules',
  '.git',
  '.next',
  '.nuxt',
  'dist',
  'build',
  'out',
  'target',
  '.cache',
  'coverage',
  '.svelte-kit',
  '.vercel',
  '.turbo',
  '.velmar',
  '__pycache__',
  '.venv',
  'venv',
  '.tox',
  '.pytest_cache',
  '.mypy_cache',
  '.ruff_cache',
  'site-packages',
  'egg-info',
  '.cargo',
]);

export interface Baseline {
  workspaceRoot: string;
  language: string;
  languageLabel: string;
  scannedAt: string;
  scanDurationMs: number;
  filesSampled: number;
  dimensions: BaselineDimensions;
}

const log = createLogger('baseline');

let lastScanStart: number | null = null;

/** Forgets the last scan's start (a fresh UI life), for tests. */
export function resetBaselineCooldown(): void {
  lastScanStart = null;
}

/** Breadth-first source files under `root`, never entering a skip-listed folder. */
export async function walkSourceFiles(root: string): Promise<DirEntry[]> {
  const queue = [trimRoot(root) || '/'];
  const listed = new Set<string>();
  const found: DirEntry[] = [];
  for (let head = 0; head < queue.length && listed.size < BASELINE_MAX_LISTINGS; head++) {
    const dir = queue[head];
    if (listed.has(dir)) continue;
    listed.add(dir);
    let entries: DirEntry[];
    try {
      entries = await hostCommands.readDir(dir);
    } catch {
      continue;
    }
    for (const e of entries) {
      if (e.is_dir) {
        if (!BASELINE_SKIP_DIRS.has(e.name)) queue.push(e.path);
      } else if (analyzerOf(e.name)) {
        found.push(e);
        if (found.length >= BASELINE_MAX_FILES) return found;
      }
    }
  }
  return found;
}

/** The analyser with the most collected files; a tie goes to the one met first in the walk. */
export function pickAnalyzer(files: DirEntry[]): { analyzer: LanguageAnalyzer; group: DirEntry[] } | null {
  const groups = new Map<LanguageAnalyzer, DirEntry[]>();
  for (const f of files) {
    const a = analyzerOf(f.name);
    if (!a) continue;
    if (!groups.has(a)) groups.set(a, []);
    groups.get(a)!.push(f);
  }
  let best: [LanguageAnalyzer, DirEntry[]] | null = null;
  // Map order is first-met order, so a strict comparison keeps the earlier group on a tie.
  for (const entry of groups) if (!best || entry[1].length > best[1].length) best = entry;
  return best ? { analyzer: best[0], group: best[1] } : null;
}

const depth = (p: string) => p.split('/').length - 1;

/** The shallowest files first (walk order among equals); a file over 1 MiB gives way to the next. */
export function pickSample(group: DirEntry[]): DirEntry[] {
  return group
    .map((e, i) => ({ e, i, d: depth(e.path) }))
    .sort((a, b) => a.d - b.d || a.i - b.i)
    .map((x) => x.e)
    .filter((e) => e.size <= BASELINE_MAX_SAMPLE_BYTES)
    .slice(0, BASELINE_SAMPLE_SIZE);
}

/**
 * The baseline cache stays out of git even when no standards file (and so no `.gitignore` block)
 * was ever written: the checkout's own exclude file takes the line, `.gitignore` stays untouched.
 */
export async function excludeBaselineFromGit(root: string): Promise<void> {
  const gitDir = under(root, '.git');
  const isRepoFolder = await hostCommands.readDir(gitDir).then(
    () => true,
    () => false,
  );
  if (!isRepoFolder) return;
  const ignore = await readOrNull(under(root, '.gitignore'));
  if (ignore !== null && coversBaseline(ignore)) return;
  const path = `${gitDir}/info/exclude`;
  const exists = await hostCommands.pathExists(path).catch(() => false);
  const old = exists ? await hostCommands.readFile(path) : '';
  if (coversBaseline(old)) return;
  if (!rootStillOpen(root)) return;
  if (!exists) await hostCommands.createDir(`${gitDir}/info`).catch(() => undefined);
  const sep = old === '' || old.endsWith('\n') ? '' : '\n';
  await hostCommands.writeFileAtomic(path, `${old}${sep}${BASELINE_PATH}\n`);
  log.info(`added ${BASELINE_PATH} to .git/info/exclude`);
}

export async function scanBaseline(root: string): Promise<Baseline | null> {
  const now = performance.now();
  if (lastScanStart !== null && now - lastScanStart < BASELINE_COOLDOWN_MS) {
    const left = Math.ceil((BASELINE_COOLDOWN_MS - (now - lastScanStart)) / 1000);
    log.info(`skipping scan — cooldown active (${left}s remaining)`);
    return null;
  }
  lastScanStart = now;

  const files = await walkSourceFiles(root);
  if (!files.length) {
    log.info('no source files matched any registered analyzer');
    return null;
  }
  const picked = pickAnalyzer(files);
  if (!picked) {
    log.info('no analyzer matched the workspace');
    return null;
  }
  const { analyzer, group } = picked;
  const read = await Promise.all(
    pickSample(group).map(async (e): Promise<SampledFile | null> => {
      const body = await readOrNull(e.path);
      return body === null ? null : { path: e.path, body };
    }),
  );
  const sample = read.filter((f): f is SampledFile => f !== null);
  log.info(
    `running ${analyzer.label} analyzer on ${sample.length} files (matched ${group.length}, repo total ${files.length})`,
  );
  const dimensions = analyzer.analyze(sample, root);
  const baseline: Baseline = {
    workspaceRoot: root,
    language: analyzer.language,
    languageLabel: analyzer.label,
    scannedAt: new Date().toISOString(),
    scanDurationMs: Math.round(performance.now() - now),
    filesSampled: sample.length,
    dimensions,
  };

  if (!rootStillOpen(root)) {
    log.info(`workspace ${root} is no longer open; baseline not written`);
    return baseline;
  }
  try {
    await hostCommands.writeFileAtomic(under(root, BASELINE_PATH), JSON.stringify(baseline, null, 2));
    log.info(
      `baseline scan complete in ${baseline.scanDurationMs}ms — language=${baseline.language} sampled=${baseline.filesSampled}`,
    );
    await excludeBaselineFromGit(root).catch((e) => log.warn(`git exclude update failed: ${errorText(e)}`));
  } catch (e) {
    log.warn(`baseline write failed: ${errorText(e)}`);
  }
  return baseline;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function readDimension(v: unknown, list: boolean): BaselineDimension {
  const nothing: BaselineDimension = { value: list ? [] : 'unknown', confidence: 0 };
  if (!isRecord(v) || typeof v.confidence !== 'number') return nothing;
  if (list)
    return Array.isArray(v.value) && v.value.every((x) => typeof x === 'string')
      ? { value: v.value, confidence: v.confidence }
      : nothing;
  return typeof v.value === 'string' ? { value: v.value, confidence: v.confidence } : nothing;
}

export async function loadBaseline(root: string | null = openRoot()): Promise<Baseline | null> {
  const text = await readOrNull(underOrRelative(root, BASELINE_PATH));
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(parsed) || typeof parsed.language !== 'string') return null;
  const d = isRecord(parsed.dimensions) ? parsed.dimensions : {};
  return {
    ...(parsed as unknown as Baseline),
    dimensions: {
      fileNaming: readDimension(d.fileNaming, false),
      testFramework: readDimension(d.testFramework, false),
      errorPattern: readDimension(d.errorPattern, false),
      frameworkMarkers: readDimension(d.frameworkMarkers, true),
    },
  };
}

export function renderBaselineSection(b: Baseline): string {
  const lines: string[] = [];
  const say = (prefix: string, dim: BaselineDimension) => {
    if (dim.confidence < 0.6) return;
    if (Array.isArray(dim.value)) {
      if (dim.value.length) lines.push(`${prefix}${dim.value.join(', ')}`);
    } else if (dim.value !== 'unknown') lines.push(`${prefix}${dim.value}`);
  };
  say('- File naming: ', b.dimensions.fileNaming);
  say('- Test framework: ', b.dimensions.testFramework);
  say('- Error handling: ', b.dimensions.errorPattern);
  say('- Frameworks in use: ', b.dimensions.frameworkMarkers);
  if (!lines.length) return '';
  const label = typeof b.languageLabel === 'string' ? b.languageLabel : b.language;
  return [
    '### Codebase Baseline (auto-learned)',
    `${label} repo. Auto-detected from ${b.filesSampled} sampled files. Use these patterns by default unless Team Standards or the user prompt overrides them.`,
    '',
    ...lines,
  ].join('\n');
}
