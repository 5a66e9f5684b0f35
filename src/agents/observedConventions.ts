// How this workspace names and nests its folders, read from the top of its tree, and a check
// that a patch's new files land beside what already exists rather than in an invented folder.
import { listOrNull } from './hostReads';

export interface ObservedConventions {
  directoryNames: string[];
  observedPaths: string[];
  summary: string;
}

export interface NeighborhoodResult {
  newFile: string;
  siblings: string[];
  warnings: string[];
}

const MAX_ENTRIES = 200;
const MAX_QUEUED = 50;

/** Differs on purpose from the context builder's and the file collector's lists. */
export const CONVENTIONS_SKIP_DIRS: ReadonlySet<string> = new Set([
  'node_modules',
  '.git',
  'dist',
  'build',
  'target',
  'coverage',
  '.next',
  '.turbo',
  '.vercel',
  '.cache',
  '__pycache__',
  '.venv',
  'venv',
  '.tox',
  '.pytest_cache',
  '.mypy_cache',
]);

const FOLDER_PAIRS: readonly [string, string][] = [
  ['routes', 'routers'],
  ['models', 'schemas'],
  ['services', 'service'],
  ['controllers', 'handlers'],
  ['repositories', 'repository'],
  ['utils', 'helpers'],
  ['tests', 'test'],
  ['scripts', 'bin'],
];

export const NO_CONVENTIONS = '(no naming patterns detected in scan area — small workspace or empty target dirs)';

const skipped = (name: string) => name.startsWith('.') || CONVENTIONS_SKIP_DIRS.has(name);
const trimRoot = (root: string) => root.replace(/\/+$/, '');

function relativeTo(root: string, path: string): string {
  const r = trimRoot(root);
  return path.startsWith(`${r}/`) ? path.slice(r.length + 1) : path;
}

export async function scanConventions(root: string): Promise<ObservedConventions> {
  const queue = [trimRoot(root)];
  const counts = new Map<string, number>();
  const observedPaths: string[] = [];
  let counted = 0;
  while (queue.length && counted < MAX_ENTRIES) {
    const entries = await listOrNull(queue.shift() as string);
    if (!entries) continue;
    for (const e of entries) {
      if (counted >= MAX_ENTRIES) break;
      if (skipped(e.name)) continue;
      counted++;
      observedPaths.push(relativeTo(root, e.path));
      if (e.is_dir) {
        counts.set(e.name, (counts.get(e.name) ?? 0) + 1);
        if (queue.length < MAX_QUEUED) queue.push(e.path);
      }
    }
  }

  const lines: string[] = [];
  for (const [a, b] of FOLDER_PAIRS) {
    const na = counts.get(a) ?? 0;
    const nb = counts.get(b) ?? 0;
    const line = (x: string, n: number, y: string) =>
      `This codebase uses \`${x}/\` (${n} instances) NOT \`${y}/\` — match this when placing files.`;
    if (na >= 2 && nb === 0) lines.push(line(a, na, b));
    else if (nb >= 2 && na === 0) lines.push(line(b, nb, a));
  }
  if (counts.size) {
    // A stable sort keeps first-seen order among equal counts.
    const top = [...counts].sort((x, y) => y[1] - x[1]).slice(0, 12);
    lines.push(`Top directory names observed: ${top.map(([n, c]) => `${n}/ (×${c})`).join(', ')}`);
  }
  const children = new Map<string, Set<string>>();
  for (const p of observedPaths) {
    const cut = p.lastIndexOf('/');
    const name = p.slice(cut + 1);
    if (!counts.has(name)) continue;
    const parent = cut < 0 ? '' : p.slice(0, cut);
    if (!children.has(parent)) children.set(parent, new Set());
    children.get(parent)?.add(name);
  }
  const rows = [...children]
    .filter(([, names]) => names.size >= 2)
    .sort((x, y) => x[0].localeCompare(y[0]))
    .slice(0, 25)
    .map(
      ([parent, names]) =>
        `  ${parent ? `${parent}/` : '(workspace root)'}: ${[...names]
          .sort()
          .map((n) => `${n}/`)
          .join(', ')}`,
    );
  if (rows.length) {
    lines.push(
      `\nSubpath layouts (these are COMPLETE child sets — if a child dir is not listed under a parent, that dir does NOT exist there and must not be invented):\n${rows.join('\n')}`,
    );
  }
  return {
    directoryNames: [...counts.keys()].sort(),
    observedPaths,
    summary: lines.length ? lines.join('\n') : NO_CONVENTIONS,
  };
}

const components = (p: string) => p.split('/').filter((c) => c !== '');

function droppedPrefixWarning(path: string, parent: string, observed: readonly string[]): string | null {
  const want = components(parent);
  if (!want.length) return null;
  const candidates = observed.filter((o) => {
    const have = components(o);
    return have.length > want.length && want.every((c, i) => have[have.length - want.length + i] === c);
  });
  if (!candidates.length) return null;
  const shown = candidates
    .slice(0, 3)
    .map((c) => `\`${c}/\``)
    .join(', ');
  const more = candidates.length > 3 ? ` (+${candidates.length - 3} more)` : '';
  return (
    `creating file at \`${path}\` but the parent dir \`${parent}/\` does not exist. Workspace scan found existing path${candidates.length > 1 ? 's' : ''} with the same suffix: ${shown}${more}` +
    ' — almost certainly the intended path is one of those (you likely dropped a directory prefix). REJECT this patch and instruct the implementer to use the full path.'
  );
}

export async function checkPathNeighborhood(
  root: string,
  paths: readonly string[],
  observedPaths?: readonly string[],
): Promise<NeighborhoodResult[]> {
  const base = trimRoot(root);
  const resolve = (p: string) => (p.startsWith('/') ? p : `${base}/${p}`);
  const results: NeighborhoodResult[] = [];
  for (const newFile of paths) {
    const cut = newFile.lastIndexOf('/');
    if (cut < 0) {
      results.push({ newFile, siblings: [], warnings: [] });
      continue;
    }
    const parent = newFile.slice(0, cut);
    const here = await listOrNull(resolve(parent));
    if (here) {
      results.push({ newFile, siblings: here.map((e) => (e.is_dir ? `${e.name}/` : e.name)), warnings: [] });
      continue;
    }
    const warnings: string[] = [];
    const newDir = parent.slice(parent.lastIndexOf('/') + 1);
    const up = parent.lastIndexOf('/');
    const grandparent = up < 0 ? base : resolve(parent.slice(0, up));
    const dropped = observedPaths ? droppedPrefixWarning(newFile, parent, observedPaths) : null;
    if (dropped) warnings.push(dropped);
    const around = await listOrNull(grandparent);
    if (!around) {
      results.push({ newFile, siblings: [], warnings });
      continue;
    }
    const folders = around.filter((e) => e.is_dir);
    const plural = newDir.endsWith('s');
    const twin = plural ? newDir.slice(0, -1) : `${newDir}s`;
    for (const f of folders) {
      if (f.name === twin) {
        warnings.push(
          `creating new dir "${newDir}/" but sibling "${twin}/" already exists — likely the convention is "${twin}/"`,
        );
      } else if (f.name !== newDir && f.name.toLowerCase() === newDir.toLowerCase()) {
        warnings.push(`creating new dir "${newDir}/" but sibling "${f.name}/" already exists with different casing`);
      }
    }
    results.push({ newFile, siblings: folders.map((f) => `${f.name}/`), warnings });
  }
  return results;
}

export function renderNeighborhoodSection(results: readonly NeighborhoodResult[]): string {
  if (!results.length) return '';
  const out = ['## Path neighborhood check'];
  for (const r of results) {
    out.push('', `File being created: \`${r.newFile}\``);
    if (r.siblings.length) {
      const more = r.siblings.length > 12 ? `, +${r.siblings.length - 12} more` : '';
      out.push(`Siblings in target dir: ${r.siblings.slice(0, 12).join(', ')}${more}`);
    } else {
      out.push('Siblings: (target dir does not exist yet — new path creates the directory)');
    }
    for (const w of r.warnings) out.push(`⚠ CONVENTION DRIFT: ${w}`);
  }
  return out.join('\n');
}

/** The open root's conventions for a prompt; a scan that fails only leaves them out (logged to `warn`). */
export async function conventionsFor(
  root: string | null,
  warn: (message: string, error: unknown) => void,
): Promise<ObservedConventions | undefined> {
  if (!root) return undefined;
  try {
    return await scanConventions(root);
  } catch (e) {
    warn('conventions scan failed', e);
    return undefined;
  }
}
