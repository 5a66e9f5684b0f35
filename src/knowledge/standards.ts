// Team standards: the starter file, its `.gitignore` companion and the prompt block built from it.
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { errorText, openRoot, rootStillOpen, under, underOrRelative } from './paths';

export const STANDARDS_PATH = '.velmar/standards.md';
export const STANDARDS_CHAR_CAP = 2000;
export const BASELINE_PATH = '.velmar/baseline.json';

export const STANDARDS_TEMPLATE = [
  '# Team Standards',
  '> How we write code on this team. Every Velmar agent reads this file',
  '> and follows it. Edit freely — changes take effect on the next agent',
  '> run. PR-reviewable.',
  '>',
  "> Replace the examples below with your team's actual conventions.",
  "> Delete sections that don't apply. Add new ones as you agree on more.",
  '',
  '## Code style',
  '- Functional > OO unless we explicitly need state.',
  '- Errors: Result<T, E> over throws. Reserve throws for truly',
  '  exceptional paths only.',
  '- Functions should be ≤30 lines. Extract helpers when longer.',
  '',
  '## Architecture',
  '- Server Components by default; Client Components only when interactive.',
  '- Drizzle for DB. No raw SQL outside migration files.',
  '- API routes thin; business logic lives in /lib.',
  '',
  '## Tests',
  '- Vitest. Never Jest.',
  '- One test file per source file, co-located.',
  '- Describe block per exported function. Happy-path + ≥2 edge cases.',
  '',
  '## Comments',
  '- Comment WHY, not WHAT.',
  '- 1-line purpose comment above each non-trivial function.',
  "- Skip comments for code that's obvious on read.",
  '',
  '## Naming',
  '- Long descriptive names > short cryptic ones.',
  '- Booleans: `isLoading`, `hasPermission`, `canEdit`, `shouldRetry`.',
  '- File names: kebab-case for utilities, PascalCase for React components.',
  '',
].join('\n');

export const STANDARDS_GITIGNORE_PATTERNS: readonly string[] = [
  '.velmar/baseline.json',
  '.velmar/baseline.*',
  '.velmar/*.json',
  '.velmar/*',
  '.velmar/',
  '.velmar',
];

export const GITIGNORE_BLOCK = [
  '',
  '# Velmar — per-clone baseline cache.',
  '# (Team Standards `.velmar/standards.md` IS committed; baseline is per-checkout.)',
  '.velmar/baseline.json',
  '',
].join('\n');

export interface EnsureStandardsResult {
  kind: 'exists' | 'created' | 'error';
  path: string;
  reason?: string;
}

const log = createLogger('standards-template');

/**
 * Whether an ignore file's text already holds a line that keeps the baseline cache out of git.
 * Git drops trailing white space from a pattern but keeps leading white space, so only the end is trimmed.
 */
export const coversBaseline = (text: string) =>
  text.split('\n').some((line) => STANDARDS_GITIGNORE_PATTERNS.includes(line.replace(/\s+$/, '')));

/** The ignore file's new text: the block appended with one empty line before it. */
export function withGitignoreBlock(old: string | null): string {
  if (old === null) return GITIGNORE_BLOCK.slice(1);
  return /\r?\n$/.test(old) ? old + GITIGNORE_BLOCK : `${old}\n${GITIGNORE_BLOCK}`;
}

/** Appends the baseline block to `.gitignore`; rejects with the reason when it cannot be done safely. */
export async function ensureBaselineIgnored(root: string): Promise<void> {
  const path = under(root, '.gitignore');
  const exists = await hostCommands.pathExists(path);
  // An ignore file that exists but cannot be read (not UTF-8, a folder) is left exactly as it is.
  const old = exists ? await hostCommands.readFile(path) : null;
  if (old !== null && coversBaseline(old)) {
    log.info(`gitignore already covers ${BASELINE_PATH}`);
    return;
  }
  if (!rootStillOpen(root)) {
    log.info(`workspace ${root} is no longer open; .gitignore left alone`);
    return;
  }
  await hostCommands.writeFileAtomic(path, withGitignoreBlock(old));
  log.info(`${old === null ? 'created' : 'updated'} .gitignore to cover ${BASELINE_PATH}`);
}

export async function ensureStandardsFile(): Promise<EnsureStandardsResult> {
  const root = openRoot();
  const path = underOrRelative(root, STANDARDS_PATH);
  const existed = await hostCommands.readFile(path).then(
    () => true,
    () => false,
  );
  if (!existed) {
    try {
      await hostCommands.createFile(path, STANDARDS_TEMPLATE);
      log.info(`created ${STANDARDS_PATH} from starter template`);
      if (root) {
        await ensureBaselineIgnored(root).catch((e) => log.warn(`gitignore update failed: ${errorText(e)}`));
      }
      await useWorkspaceStore
        .getState()
        .refresh()
        .catch((e) => log.warn(`post-create workspace refresh failed: ${errorText(e)}`));
    } catch (e) {
      log.warn(`createFile failed for ${STANDARDS_PATH}: ${errorText(e)}`);
    }
  }
  try {
    await useEditorTabsStore.getState().open(path);
  } catch (e) {
    return { kind: 'error', path: STANDARDS_PATH, reason: errorText(e) };
  }
  return { kind: existed ? 'exists' : 'created', path: STANDARDS_PATH };
}

const STANDARDS_HEADER = [
  '### Team Standards',
  "These are the team's house coding conventions, loaded from `.velmar/standards.md`.",
  'Follow them on every change you generate.',
  'They override generic best practice but never override explicit user instructions in this turn.',
  '',
];

/** The standards block of the agents' prompt; read afresh on every call so edits apply at once. */
export async function renderStandardsSection(root: string | null = openRoot()): Promise<string> {
  let text: string;
  try {
    text = (await hostCommands.readFile(underOrRelative(root, STANDARDS_PATH))).trim();
  } catch {
    return '';
  }
  if (!text) return '';
  const body =
    text.length > STANDARDS_CHAR_CAP
      ? `${text.slice(0, STANDARDS_CHAR_CAP)}\n\n[…standards.md truncated to ${STANDARDS_CHAR_CAP} chars; see file for full content]`
      : text;
  return [...STANDARDS_HEADER, body].join('\n');
}
