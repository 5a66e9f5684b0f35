// The Markdown block that tells a model what the workspace holds: the architecture document,
// files the request names, the open tabs, semantic matches, seeded entry points and the tree.
// Rebuilt from the disk and the editor on every request; file errors never fail it.
import type { DirEntry } from '../lib/hostCommands';
import { useEditorTabsStore, type EditorTab } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { listOrNull, readOrNull } from './hostReads';

export interface SemanticHit {
  path: string;
  relPath: string;
  score: number;
  preview: string;
}

export interface ContextSources {
  architecture?: () => Promise<string>;
  semantic?: (query: string, k: number, root: string) => Promise<SemanticHit[]>;
}

// The architecture document and the semantic index plug in here from the composition root; while
// one is missing its section is absent.
export const contextSources: ContextSources = {};

const NAMED_FILE_CAP = 5;
const NAMED_TEXT_CAP = 8000;
const ACTIVE_TEXT_CAP = 8000;
const MENTION_DEPTH = 6;
const MENTION_BUDGET = 8000;
const SEMANTIC_MATCHES = 3;
const SEMANTIC_FLOOR = 0.25;
const SEMANTIC_TEXT_CAP = 2000;
const ENTRY_POINT_CAP = 6;
const ENTRY_TEXT_CAP = 2500;
const TREE_CAP = 80;
const TREE_DEPTH = 3;
const BINARY_PROBE = 1024;

/** Differs on purpose from the conventions scan's and the file collector's lists. */
export const CONTEXT_SKIP_DIRS: ReadonlySet<string> = new Set([
  'node_modules',
  '.git',
  '.velmar',
  'dist',
  'build',
  'target',
  '.next',
  '.svelte-kit',
  '.cache',
  '.turbo',
  'coverage',
]);

const neverEntered = (name: string) => name.startsWith('.') || CONTEXT_SKIP_DIRS.has(name);
const FENCE = '```';

export function truncateText(text: string, cap: number): string {
  if (text.length <= cap) return text;
  return `${text.slice(0, cap)}\n\n... (file truncated — ${text.length - cap} more bytes)`;
}

const isBinary = (text: string) => text.slice(0, BINARY_PROBE).includes('\0');

export function relativePath(root: string, path: string): string {
  return path.startsWith(root) ? path.slice(root.length).replace(/^\/+/, '') : path;
}

// ---- Named files ----

const EXTENSIONS =
  'py|pyi|ts|tsx|js|jsx|mjs|cjs|rs|go|rb|php|java|kt|kts|scala|swift|m|mm|c|cc|cpp|cxx|h|hpp|hxx|cs|fs|fsx|md|mdx|json|jsonc|yaml|yml|toml|ini|cfg|conf|html|htm|css|scss|sass|less|sql|sh|bash|zsh|fish|ps1|bat|cmd|dockerfile|env|example|lock|ex|exs|erl|hs|lua|pl|pm|r|jl|dart|vue|svelte|astro|graphql|gql|proto|tf|tfvars|hcl|nix|zig|nim|odin';
const MENTION_PATTERN = new RegExp(`[\\w./-]*[\\w-]\\.(?:${EXTENSIONS})\\b`, 'gi');

export function extractPathMentions(goal: string): string[] {
  const out: string[] = [];
  for (const [raw] of goal.matchAll(MENTION_PATTERN)) {
    const m = raw.startsWith('./') ? raw.slice(2) : raw;
    if (m.includes('..') || out.includes(m)) continue;
    out.push(m);
  }
  return out;
}

interface Match {
  path: string;
  /** Already read while resolving. */
  text?: string;
}

export async function resolveMention(root: string, mention: string): Promise<Match[]> {
  const direct = `${root}/${mention}`;
  const text = await readOrNull(direct);
  if (text !== null) return [{ path: direct, text }];
  const suffix = `/${mention.replace(/^\/+/, '')}`;
  const matches: string[] = [];
  let budget = MENTION_BUDGET;
  const walk = async (dir: string, level: number): Promise<void> => {
    const entries = await listOrNull(dir);
    if (!entries) return;
    for (const e of entries) {
      if (budget <= 0) return;
      budget--;
      if (e.is_dir) {
        if (level < MENTION_DEPTH && !neverEntered(e.name)) await walk(e.path, level + 1);
      } else if (e.path.endsWith(suffix)) {
        matches.push(e.path);
      }
    }
  };
  await walk(root, 0);
  // A stable sort: equal lengths keep walk order.
  return matches.sort((a, b) => a.length - b.length).map((path) => ({ path }));
}

interface Attached {
  rel: string;
  mention: string;
  body: string;
}

export async function attachNamedFiles(
  root: string,
  goal: string,
  tabs: readonly EditorTab[],
): Promise<{ section: string; resolved: Set<string> }> {
  const attached: Attached[] = [];
  const unresolved: { mention: string; suggestions: string[] }[] = [];
  const resolved = new Set<string>();
  const open = new Set(tabs.map((t) => t.path));
  for (const mention of extractPathMentions(goal)) {
    if (attached.length >= NAMED_FILE_CAP) break;
    const matches = await resolveMention(root, mention);
    if (!matches.length) {
      unresolved.push({ mention, suggestions: [] });
      continue;
    }
    const [candidate, ...alternatives] = matches;
    if (!candidate.path.startsWith(`${root}/`) || resolved.has(candidate.path)) continue;
    const rel = relativePath(root, candidate.path);
    if (open.has(candidate.path)) {
      resolved.add(candidate.path);
      attached.push({ rel, mention, body: '_(open in an editor tab — listed under "Open in the editor" below)_' });
      continue;
    }
    const text = candidate.text ?? (await readOrNull(candidate.path));
    if (text === null) {
      unresolved.push({ mention, suggestions: alternatives.map((a) => relativePath(root, a.path)) });
      continue;
    }
    if (isBinary(text)) {
      unresolved.push({ mention, suggestions: [] });
      continue;
    }
    resolved.add(candidate.path);
    let body = `${FENCE}\n${truncateText(text, NAMED_TEXT_CAP)}\n${FENCE}`;
    if (alternatives.length) {
      const also = alternatives.slice(0, 3).map((a) => relativePath(root, a.path));
      body += `\n_Also matched (not attached, ask user to confirm if needed): ${also.join(', ')}_`;
    }
    attached.push({ rel, mention, body });
  }
  if (!attached.length && !unresolved.length) return { section: '', resolved };
  const out = [
    '### Files you named in your prompt',
    '',
    '_Files under "Attached" were read straight from disk for this request: never answer that you don\'t have access to them or that they are not in the workspace context. Files under "Could not resolve" genuinely could not be found: show them to the user verbatim so the path can be corrected._',
    '',
  ];
  if (attached.length) {
    out.push('#### Attached', '');
    for (const a of attached) {
      out.push(`##### ${a.rel}${a.rel !== a.mention ? `  _(matched on "${a.mention}")_` : ''}`, a.body, '');
    }
  }
  if (unresolved.length) {
    out.push('#### Could not resolve', '');
    for (const u of unresolved) {
      const close = u.suggestions.length ? ` (close matches: ${u.suggestions.slice(0, 3).join(', ')})` : '';
      out.push(`- \`${u.mention}\` — no file at that path${close}`);
    }
    out.push('');
  }
  return { section: out.join('\n'), resolved };
}

// ---- Open tabs ----

export function renderOpenTabs(root: string, tabs: readonly EditorTab[], activePath: string | null): string {
  if (!tabs.length) return '';
  const out = ['### Open in the editor'];
  for (const t of tabs) {
    const lines = t.content.split('\n').length;
    out.push(
      `- ${relativePath(root, t.path)}${t.path === activePath ? ' (active)' : ''} — ${lines} lines, ${t.language}`,
    );
  }
  const active = tabs.find((t) => t.path === activePath);
  if (active) {
    out.push(
      '',
      '### Current file (active tab)',
      `${FENCE}${active.language}`,
      `// ${relativePath(root, active.path)}`,
      truncateText(active.content, ACTIVE_TEXT_CAP),
      FENCE,
    );
  }
  return out.join('\n');
}

// ---- Semantic matches ----

export async function renderSemanticMatches(
  root: string,
  goal: string,
  excluded: ReadonlySet<string>,
  query: ContextSources['semantic'],
): Promise<{ section: string; answered: boolean }> {
  if (!query) return { section: '', answered: false };
  let hits: SemanticHit[];
  try {
    hits = await query(goal, SEMANTIC_MATCHES + excluded.size, root);
  } catch {
    return { section: '', answered: false };
  }
  // Without an index the query answers nothing; with one, every file it holds is scored.
  const answered = hits.length > 0;
  const kept = hits.filter((h) => !excluded.has(h.path) && h.score >= SEMANTIC_FLOOR).slice(0, SEMANTIC_MATCHES);
  if (!kept.length) return { section: '', answered };
  const out = [
    '### Possibly relevant files (semantic search)',
    '',
    '_Top matches from a vector search of the codebase against the goal text. Read these before assuming filenames; they may contain the actual code you need to edit._',
    '',
  ];
  for (const h of kept) {
    const text = await readOrNull(h.path);
    out.push(
      `#### ${h.relPath}  _(score ${h.score.toFixed(2)})_`,
      FENCE,
      text === null ? h.preview : truncateText(text, SEMANTIC_TEXT_CAP),
      FENCE,
      '',
    );
  }
  return { section: out.join('\n'), answered };
}

// ---- Entry points ----

const WELL_KNOWN = [
  'README.md',
  'README',
  'readme.md',
  'package.json',
  'pyproject.toml',
  'Cargo.toml',
  'go.mod',
  'Gemfile',
  'composer.json',
  'docker-compose.yml',
  'docker-compose.yaml',
  'Dockerfile',
  '.env.example',
];
const SOURCE_EXTENSIONS = new Set([
  '.ts',
  '.tsx',
  '.js',
  '.jsx',
  '.py',
  '.rs',
  '.go',
  '.rb',
  '.php',
  '.svelte',
  '.vue',
  '.html',
]);
const ENTRY_STEMS = new Set(['main', 'index', 'app', 'server', 'lib', 'page', 'layout', 'cli']);

function entryScore(name: string): number | null {
  const dot = name.lastIndexOf('.');
  if (dot < 0 || !SOURCE_EXTENSIONS.has(name.slice(dot))) return null;
  return (ENTRY_STEMS.has(name.slice(0, dot)) ? 10 : 0) - name.length / 100;
}

export async function seedEntryPointFiles(root: string, indexAnswered = false): Promise<string> {
  const taken: { label: string; text: string }[] = [];
  const seen = new Set<string>();
  const take = async (path: string, label: string) => {
    if (taken.length >= ENTRY_POINT_CAP || seen.has(path)) return;
    const text = await readOrNull(path);
    if (text === null || isBinary(text)) return;
    seen.add(path);
    taken.push({ label, text: truncateText(text, ENTRY_TEXT_CAP) });
  };
  for (const name of WELL_KNOWN) await take(`${root}/${name}`, name);

  const top = (await listOrNull(root)) ?? [];
  const folders: { entry: DirEntry; entries: DirEntry[] }[] = [];
  for (const e of top) {
    if (!e.is_dir || neverEntered(e.name)) continue;
    folders.push({ entry: e, entries: (await listOrNull(e.path)) ?? [] });
  }
  for (const { entry, entries } of folders) {
    let best: DirEntry | null = null;
    let bestScore = -Infinity;
    for (const f of entries) {
      if (f.is_dir) continue;
      const score = entryScore(f.name);
      if (score !== null && score > bestScore) {
        best = f;
        bestScore = score;
      }
    }
    if (best && bestScore > 0) await take(best.path, `${entry.name}/${best.name}`);
  }
  const recent = [top, ...folders.map((f) => f.entries)]
    .flat()
    .filter((e) => !e.is_dir && e.modified_ms !== null && !e.name.startsWith('.'))
    .sort((a, b) => (b.modified_ms ?? 0) - (a.modified_ms ?? 0));
  for (const e of recent) await take(e.path, relativePath(root, e.path));

  if (!taken.length) return '';
  const out = [
    '### Entry-point files (auto-seeded)',
    '',
    `_No tabs open and ${indexAnswered ? 'no file close enough to the request in the semantic-search index' : 'no semantic-search index'} — these are the files I picked as a starting point. Read them before assuming the project layout, and feel free to ask me to look at others._`,
    '',
  ];
  for (const t of taken) out.push(`#### ${t.label}`, FENCE, t.text, FENCE, '');
  return out.join('\n');
}

// ---- Tree ----

export async function renderProjectTree(root: string): Promise<string> {
  const lines: string[] = [];
  // Overflow lines are not entries: only entries count towards the cap.
  let printed = 0;
  const walk = async (dir: string, level: number): Promise<void> => {
    const entries = await listOrNull(dir);
    if (!entries) return;
    const indent = '  '.repeat(level);
    for (let i = 0; i < entries.length; i++) {
      if (printed >= TREE_CAP) {
        lines.push(`${indent}… (${entries.length - i} more)`);
        return;
      }
      const e = entries[i];
      lines.push(`${indent}${e.name}${e.is_dir ? '/' : ''}`);
      printed++;
      // A folder reached as the last entry the cap allows is named, not entered.
      if (e.is_dir && level < TREE_DEPTH && !neverEntered(e.name) && printed < TREE_CAP) await walk(e.path, level + 1);
    }
  };
  await walk(root, 0);
  if (!lines.length) return '';
  return ['### Project structure', FENCE, ...lines, FENCE].join('\n');
}

// ---- Project foundation ----

/** Read in this order; Brainstorm and Genesis write them, and the walk below never enters `.velmar`. */
export const FOUNDATION_FILES: readonly { path: string; title: string }[] = [
  { path: '.velmar/blueprint.md', title: 'Blueprint' },
  { path: '.velmar/backlog.json', title: 'Backlog' },
  { path: '.velmar/genesis.md', title: 'Genesis document' },
];
export const FOUNDATION_CAP = 12000;

/** The project's Blueprint and Genesis files, at most `FOUNDATION_CAP` UTF-16 units before the truncation line. */
export async function renderProjectFoundation(root: string): Promise<string> {
  const parts: string[] = [];
  for (const { path, title } of FOUNDATION_FILES) {
    const text = await readOrNull(`${root.replace(/\/+$/, '')}/${path}`);
    if (text === null || !text.trim() || isBinary(text)) continue;
    parts.push(`#### ${title} (${path})\n${text.trim()}`);
  }
  if (!parts.length) return '';
  const whole = ['### Project foundation (read as priority context)', ...parts].join('\n\n');
  if (whole.length <= FOUNDATION_CAP) return whole;
  // Never half a surrogate pair at the cut.
  const cut = /[\uD800-\uDBFF]/.test(whole[FOUNDATION_CAP - 1]) ? FOUNDATION_CAP - 1 : FOUNDATION_CAP;
  return `${whole.slice(0, cut)}\n\n... (project foundation truncated — ${whole.length - cut} more characters)`;
}

// ---- The block ----

export async function buildWorkspaceContext(goal: string, sources: ContextSources = contextSources): Promise<string> {
  const root = useWorkspaceStore.getState().root;
  if (!root) return '';
  const { tabs, activePath } = useEditorTabsStore.getState();
  const sections: string[] = [];
  const hasGoal = goal.trim() !== '';

  if (sources.architecture) {
    const arch = await sources.architecture().catch(() => '');
    if (arch) sections.push(arch);
  }
  const foundation = await renderProjectFoundation(root);
  if (foundation) sections.push(foundation);
  let resolved = new Set<string>();
  if (hasGoal) {
    const named = await attachNamedFiles(root, goal, tabs);
    resolved = named.resolved;
    if (named.section) sections.push(named.section);
  }
  const tabsSection = renderOpenTabs(root, tabs, activePath);
  if (tabsSection) sections.push(tabsSection);
  let semantic = '';
  let indexAnswered = false;
  if (hasGoal) {
    const matches = await renderSemanticMatches(
      root,
      goal,
      new Set([...tabs.map((t) => t.path), ...resolved]),
      sources.semantic,
    );
    semantic = matches.section;
    indexAnswered = matches.answered;
    if (semantic) sections.push(semantic);
  }
  if (!tabsSection && !semantic && !resolved.size) {
    const seeded = await seedEntryPointFiles(root, indexAnswered);
    if (seeded) sections.push(seeded);
  }
  const tree = await renderProjectTree(root);
  if (tree) sections.push(tree);
  if (!sections.length) return '';
  return ['## Workspace context (auto-collected)', '', sections.join('\n\n')].join('\n');
}
