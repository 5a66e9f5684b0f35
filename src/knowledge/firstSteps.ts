// The first-open welcome: fixed set-up steps, the project's error scan and one model call, posted
// once per workspace as a chat card.
import { nanoid } from 'nanoid';
import { CHECKERS, runScan, type ErrorScanResult, type ScanTool } from '../agents/projectCheckers';
// eslint-disable-next-line import-x/no-restricted-paths -- the drift watcher reads and writes the architecture document the architect owns
import { readArchitect } from '../architect/architectFile';
// eslint-disable-next-line import-x/no-restricted-paths -- the drift watcher offers additions to the architecture document, whose stack tiles the architect defines
import { findTile } from '../architect/tileCatalog';
import { providerRegistry } from '../ai/providerRegistry';
import { defaultModels } from '../ai/routing';
// eslint-disable-next-line import-x/no-restricted-paths -- the first-steps card's data, which the chat renders
import type { BootstrapStep, ScanSummary, Welcome } from '../chat/chatTypes';
import { useChatStore } from '../chat/useChatStore';
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { useSettingsStore } from '../settings/useSettingsStore';
import { toastPending, useToastStore } from '../ui/useToastStore';
import { existsUnscoped, readOrNull, rootStillOpen, trimRoot } from './paths';

export type { BootstrapStep, ScanSummary, Welcome };

export const WELCOME_SYSTEM = [
  'You are a senior developer giving a brief, useful welcome to a teammate who just opened a project for the first time. You can see the detected stack, the error scan results, the README, and the recent git history.',
  '',
  'Produce STRICT JSON, no prose, no fences:',
  '',
  '{',
  `  "summary": "<1-2 sentences naming the project type and its stack — e.g. 'A Next.js SaaS app using Prisma + Clerk + Stripe. Pre-launch — auth and billing are wired but no users yet.'>",`,
  '  "first_action": "<the single most important next step — could be: fix specific errors, run a setup command, write missing env vars, install dependencies, etc. Keep to one sentence.>",',
  '  "suggestions": [',
  `    { "title": "<short imperative — 'Fix type errors in src/foo.ts'>", "detail": "<one sentence why and how>", "command": "<optional shell command>" }`,
  '  ]',
  '}',
  '',
  'Rules:',
  '- 2 to 4 suggestions; rank by importance (most-actionable first).',
  '- If the scan found real errors, suggesting fixing them is usually the right first_action.',
  '- If the scan was clean and the project looks ready, suggest the first feature to build or a "run dev server" step.',
  '- If the project looks brand-new (no README, no commits, no real code), suggest scaffolding direction.',
  '- Suggestions should be specific to THIS project — use file names, function names, and library names from the context. No generic advice.',
  `- "command" fields are optional. Only include when there's an obvious shell command (npm install, prisma migrate dev, etc.).`,
  '- Keep the whole response under 400 words total.',
].join('\n');

export const FIRST_STEPS_STATUS =
  'Scanning your project… running the analyzer and asking the planner for a quick read.';

const log = createLogger('onboarding.firstSteps');
const flowLog = createLogger('onboarding');

export const existsUnder = (root: string, name: string) =>
  hostCommands.pathExists(`${trimRoot(root)}/${name}`).catch(() => false);

export async function readPackageScripts(root: string): Promise<Record<string, unknown> | null> {
  const text = await readOrNull(`${trimRoot(root)}/package.json`);
  if (text === null) return null;
  try {
    const pkg = JSON.parse(text) as { scripts?: unknown } | null;
    const scripts = pkg?.scripts;
    return typeof scripts === 'object' && scripts !== null && !Array.isArray(scripts)
      ? (scripts as Record<string, unknown>)
      : {};
  } catch {
    return null;
  }
}

const DETECTED_STEPS = [
  'npm-install',
  'prisma-generate',
  'docker-compose-up',
  'prisma-db-push',
  'env-setup',
  'pipenv-install',
  'poetry-install',
  'pip-install-editable',
  'pip-install-requirements',
  'cargo-build',
  'go-mod-download',
  'dev-server',
] as const;
/** The steps `detectBootstrapSteps` can find; a card's other steps (a model's own) it cannot judge. */
export const DETECTED_STEP_IDS: ReadonlySet<string> = new Set(DETECTED_STEPS);
const step = (
  id: (typeof DETECTED_STEPS)[number],
  title: string,
  detail: string,
  command: string,
  confidence: BootstrapStep['confidence'],
): BootstrapStep => ({ id, title, detail, command, confidence });
const PY_TITLE = 'Install Python dependencies';

export async function detectBootstrapSteps(root: string): Promise<BootstrapStep[]> {
  const names = [
    'package.json',
    'node_modules',
    'prisma/schema.prisma',
    'node_modules/.prisma/client/index.js',
    'docker-compose.yml',
    'docker-compose.yaml',
    'compose.yml',
    'compose.yaml',
    '.env.example',
    '.env.template',
    '.env.sample',
    '.env',
    '.env.local',
    'Pipfile',
    'poetry.lock',
    'pyproject.toml',
    'requirements.txt',
    '.venv',
    'venv',
    '.python-version',
    'Cargo.toml',
    'target',
    'go.mod',
    'go.sum',
  ];
  const found = await Promise.all(names.map((n) => existsUnder(root, n)));
  const has = (n: string) => found[names.indexOf(n)];
  const steps: BootstrapStep[] = [];
  if (has('package.json') && !has('node_modules')) {
    steps.push(
      step(
        'npm-install',
        'Install dependencies',
        'package.json is present but node_modules/ is missing. Install before anything else.',
        'npm install',
        'required',
      ),
    );
  }
  if (has('prisma/schema.prisma') && (!has('node_modules') || !has('node_modules/.prisma/client/index.js'))) {
    steps.push(
      step(
        'prisma-generate',
        'Generate Prisma client',
        "A Prisma schema exists but the type-safe client hasn't been generated yet.",
        'npx prisma generate',
        has('node_modules') ? 'required' : 'suggested',
      ),
    );
  }
  if (['docker-compose.yml', 'docker-compose.yaml', 'compose.yml', 'compose.yaml'].some(has)) {
    steps.push(
      step(
        'docker-compose-up',
        'Start local services',
        'docker-compose.yml found — start the database/services it defines in the background.',
        'docker-compose up -d',
        'suggested',
      ),
    );
  }
  if (has('prisma/schema.prisma')) {
    steps.push(
      step(
        'prisma-db-push',
        'Sync database schema',
        'Push your Prisma schema to the local database. Safe to re-run.',
        'npx prisma db push',
        'suggested',
      ),
    );
  }
  const template = ['.env.example', '.env.template', '.env.sample'].find(has);
  if (template && !has('.env') && !has('.env.local')) {
    steps.push(
      step(
        'env-setup',
        'Set up environment variables',
        `A ${template} is present but no .env / .env.local. Copy the template, then fill in your values.`,
        `cp -n ${template} .env`,
        'required',
      ),
    );
  }
  const noVenv = !has('.venv') && !has('venv') && !has('.python-version');
  if (has('Pipfile')) {
    steps.push(
      step(
        'pipenv-install',
        PY_TITLE,
        'Pipfile detected — Pipenv manages the venv + lock for you.',
        'pipenv install',
        'required',
      ),
    );
  } else if (has('poetry.lock')) {
    steps.push(
      step(
        'poetry-install',
        PY_TITLE,
        'poetry.lock present — Poetry installs into its own managed venv.',
        'poetry install',
        'required',
      ),
    );
  } else if (has('pyproject.toml') && noVenv) {
    steps.push(
      step(
        'pip-install-editable',
        PY_TITLE,
        'pyproject.toml found (no venv yet). Creates .venv and installs the project in editable mode.',
        'python3 -m venv .venv && .venv/bin/pip install -e .',
        'required',
      ),
    );
  } else if (has('requirements.txt') && noVenv) {
    steps.push(
      step(
        'pip-install-requirements',
        PY_TITLE,
        'requirements.txt found (no venv yet). Creates .venv and installs the pinned deps.',
        'python3 -m venv .venv && .venv/bin/pip install -r requirements.txt',
        'required',
      ),
    );
  }
  if (has('Cargo.toml') && !has('target')) {
    steps.push(
      step(
        'cargo-build',
        'Build the Rust workspace',
        'Cargo.toml present, target/ missing. Fetches crates and compiles for the first time.',
        'cargo build',
        'required',
      ),
    );
  }
  if (has('go.mod') && !has('go.sum')) {
    steps.push(
      step(
        'go-mod-download',
        'Resolve Go module dependencies',
        'go.mod present, go.sum missing. Fetches and locks the declared module versions.',
        'go mod download',
        'required',
      ),
    );
  }
  if (has('package.json')) {
    const dev = (await readPackageScripts(root))?.dev;
    if (typeof dev === 'string' && dev !== '') {
      const detail = dev.includes('next') ? 'Run Next.js in dev mode at http://localhost:3000.' : `Runs: ${dev}`;
      steps.push(step('dev-server', 'Start the dev server', detail, 'npm run dev', 'suggested'));
    }
  }
  return steps;
}

export function summarizeScan(scan: ErrorScanResult): ScanSummary {
  return {
    tool: scan.tool,
    error_count: scan.problems.filter((p) => p.severity === 'error').length,
    warning_count: scan.problems.filter((p) => p.severity === 'warning').length,
    status: scan.status,
  };
}

export function renderScanForWelcome(scan: ErrorScanResult): string {
  if (scan.status !== 'ok') return `ERROR SCAN (${scan.tool}): status=${scan.status}. ${scan.detail ?? ''}`.trimEnd();
  const errors = scan.problems.filter((p) => p.severity === 'error');
  const warnings = scan.problems.filter((p) => p.severity === 'warning');
  const listed = [...errors.slice(0, 10)];
  listed.push(...warnings.slice(0, Math.max(0, 15 - listed.length)));
  const where = (p: ErrorScanResult['problems'][number]) => (p.line ? `:${p.line}${p.col ? `:${p.col}` : ''}` : '');
  return [
    `ERROR SCAN (${scan.tool}): ${errors.length} errors, ${warnings.length} warnings`,
    ...listed.map((p) => `- [${p.severity}] ${p.file}${where(p)} — ${p.message}`),
  ].join('\n');
}

export function buildWelcomeRequest(parts: {
  stack: string[];
  scan: ErrorScanResult | null;
  readme: string;
  commits: string;
}): string {
  const out: string[] = [];
  out.push(
    parts.stack.length
      ? ['DETECTED STACK:', ...parts.stack.map((n) => `- ${n}`)].join('\n')
      : 'DETECTED STACK: (none — no recognizable framework/config files)',
  );
  out.push(
    parts.scan ? renderScanForWelcome(parts.scan) : 'ERROR SCAN: (skipped — no recognized analyzer for this project)',
  );
  if (parts.readme) out.push(`README:\n${parts.readme}`);
  out.push(
    parts.commits ? `RECENT COMMITS:\n${parts.commits}` : 'RECENT COMMITS: (none — not a git repo or empty history)',
  );
  out.push('Produce the welcome JSON described in the system prompt now.');
  return out.join('\n\n');
}

const README_CAP = 2000;

async function readReadme(root: string): Promise<string> {
  for (const name of ['README.md', 'README', 'readme.md']) {
    // A README linked outside the workspace is refused by the host and so never sent.
    const text = await readOrNull(`${trimRoot(root)}/${name}`);
    if (text !== null) return text.length > README_CAP ? `${text.slice(0, README_CAP)}\n\n... (truncated)` : text;
  }
  return '';
}

async function recentCommits(): Promise<string> {
  try {
    const out = await hostCommands.runCommandCapture('git log --oneline -5');
    return out.exit_code === 0 ? out.stdout.trim() : '';
  } catch {
    return '';
  }
}

async function stackNames(root: string): Promise<string[]> {
  try {
    const { doc } = await readArchitect(root);
    return doc.stack.map((n) => findTile(n.tileId)?.name).filter((n): n is string => !!n);
  } catch {
    return [];
  }
}

export function validateWelcome(value: unknown): Pick<Welcome, 'summary' | 'first_action' | 'suggestions'> | null {
  const v = value as Record<string, unknown> | null;
  if (
    typeof v !== 'object' ||
    v === null ||
    Array.isArray(v) ||
    typeof v.summary !== 'string' ||
    typeof v.first_action !== 'string'
  ) {
    log.warn('first-steps JSON missing required fields:', value);
    return null;
  }
  const list = Array.isArray(v.suggestions) ? v.suggestions : [];
  const suggestions = list
    .filter((s): s is Record<string, unknown> => typeof s === 'object' && s !== null && !Array.isArray(s))
    .map((s) => ({
      title: typeof s.title === 'string' ? s.title : '',
      detail: typeof s.detail === 'string' ? s.detail : '',
      ...(typeof s.command === 'string' ? { command: s.command } : {}),
    }))
    .filter((s) => s.title !== '');
  return { summary: v.summary, first_action: v.first_action, suggestions };
}

export async function buildFirstSteps({
  workspaceRoot,
  scan,
}: {
  workspaceRoot: string;
  scan: ErrorScanResult | null;
}): Promise<Welcome | null> {
  const steps = await detectBootstrapSteps(workspaceRoot);
  const problem_summary = scan ? summarizeScan(scan) : null;
  let adapter;
  try {
    adapter = providerRegistry.get('anthropic');
  } catch {
    return null;
  }
  if (!adapter.isConfigured()) {
    log.info('skipping first-steps AI — anthropic provider not configured');
    if (!steps.length) return null;
    return {
      summary: 'First-time setup needed before this project runs.',
      first_action: steps[0].title,
      suggestions: [],
      bootstrap_steps: steps,
      problem_summary,
    };
  }
  const [stack, readme, commits] = await Promise.all([
    stackNames(workspaceRoot),
    readReadme(workspaceRoot),
    recentCommits(),
  ]);
  const content = buildWelcomeRequest({ stack, scan, readme, commits });
  let text = '';
  try {
    for await (const ev of adapter.stream({
      system: WELCOME_SYSTEM,
      messages: [{ id: nanoid(), role: 'user', content }],
      model: defaultModels.anthropic,
      maxTokens: 2048,
    })) {
      if (ev.kind === 'text') text += ev.text;
      else if (ev.kind === 'error') {
        log.warn('first-steps planner errored', ev.error);
        return null;
      }
    }
  } catch (e) {
    log.warn('first-steps stream threw', e);
    return null;
  }
  const bare = text
    .trim()
    .replace(/^```(?:json)?\s*/, '')
    .replace(/\s*```$/, '');
  let parsed: unknown;
  try {
    parsed = JSON.parse(bare);
  } catch (e) {
    log.warn('first-steps returned invalid JSON', { error: e, raw: text });
    return null;
  }
  const valid = validateWelcome(parsed);
  if (!valid) return null;
  return { ...valid, bootstrap_steps: steps, problem_summary };
}

/** The checker the error scan would run here, decided by the same files it looks for. */
export async function scanToolFor(root: string): Promise<ScanTool | null> {
  const base = trimRoot(root);
  const [ts, pyproject, requirements, cargo] = await Promise.all(
    ['tsconfig.json', 'pyproject.toml', 'requirements.txt', 'Cargo.toml'].map((n) => existsUnscoped(`${base}/${n}`)),
  );
  if (ts) return 'typescript';
  if (pyproject || requirements) return 'python';
  if (cargo) return 'rust';
  return null;
}

export const TRUST_ACTION = 'Run the check';

/** How long the question waits: the welcome must not hang on a question nobody saw. */
export const CHECK_QUESTION_TTL_MS = 30_000;

/**
 * Asks before the automatic first-open scan: the checkers run code the folder ships (build scripts,
 * procedural macros, its own `node_modules/.bin/tsc`). Dismissing it, or leaving it to expire,
 * counts as no.
 */
export function askToRunChecker(command: string): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const store = useToastStore.getState();
    const id = store.push({
      tone: 'warn',
      greeting: 'check-errors',
      ttl_ms: CHECK_QUESTION_TTL_MS,
      title: 'Check this project for errors?',
      body: `The welcome can run \`${command}\` in this folder. It runs code from this project (its build scripts and tools), so only say yes for a project you trust.`,
      action: {
        label: TRUST_ACTION,
        onClick: () => {
          answered = true;
          resolve(true);
        },
      },
    });
    const stop = useToastStore.subscribe((s) => {
      if (toastPending(s, id)) return;
      stop();
      if (!answered) resolve(false);
    });
  });
}

export async function runFirstSteps(root: string | null, options: { force?: boolean } = {}): Promise<void> {
  const settings = useSettingsStore.getState();
  if (!root || (!options.force && settings.isWorkspaceOnboarded(root))) return;
  let runTheScan = true;
  if (!options.force) {
    const tool = await scanToolFor(root);
    runTheScan = tool !== null && (await askToRunChecker(CHECKERS[tool].command));
  }
  if (!rootStillOpen(root)) return;
  const chat = useChatStore.getState();
  const statusId = chat.appendCard({ kind: 'status', data: { text: FIRST_STEPS_STATUS, tone: 'info' } });
  let scan: ErrorScanResult | null = null;
  if (runTheScan) {
    try {
      scan = await runScan(root);
    } catch (e) {
      flowLog.warn('runScan threw', e);
      useChatStore.getState().removeMessage(statusId);
      return;
    }
  }
  let welcome: Welcome | null;
  try {
    welcome = await buildFirstSteps({ workspaceRoot: root, scan });
  } catch (e) {
    flowLog.warn('buildFirstSteps threw', e);
    useChatStore.getState().removeMessage(statusId);
    return;
  }
  useChatStore.getState().removeMessage(statusId);
  // The chat now shows another workspace: the welcome belongs to the one that was left.
  if (!rootStillOpen(root)) return;
  if (welcome) useChatStore.getState().appendCard({ kind: 'first_steps', data: welcome });
  useSettingsStore.getState().markWorkspaceOnboarded(root);
  if (welcome) {
    const scanned = welcome.problem_summary ? `${welcome.problem_summary.error_count} errors` : 'no scan';
    flowLog.info(`first-steps card posted (${welcome.suggestions.length} suggestions, ${scanned})`);
  }
}
