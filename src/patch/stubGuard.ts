import type { Patch } from '../agents/agentOutput';
import type { GuardSeverity } from './severity';
import { plural, renderSection, truncateWithEllipsis } from './text';

export type StubKind =
  | 'placeholder-list-rendering'
  | 'no-op-submit-handler'
  | 'todo-marker'
  | 'skipped-implementation-comment'
  | 'stubbed-render'
  | 'hallucinated-import'
  | 'wrong-test-framework';

export interface StubFinding {
  path: string;
  severity: GuardSeverity;
  kind: StubKind;
  summary: string;
  detail: string;
  evidence: string[];
}

interface StubHit {
  evidence: string[];
  /** Set where the rule's detail depends on what matched. */
  detail?: string;
}

export interface StubPattern {
  kind: StubKind;
  severity: GuardSeverity;
  test: (content: string, path: string) => StubHit | null;
}

/** Snippets of every match, trimmed, collection stopping at the limit. */
function snippets(content: string, re: RegExp, limit: number, cut?: number): string[] {
  const out: string[] = [];
  for (const m of content.matchAll(re)) {
    const s = m[0].trim();
    out.push(cut === undefined ? s : truncateWithEllipsis(s, cut));
    if (out.length >= limit) break;
  }
  return out;
}

const hitOf = (evidence: string[]): StubHit | null => (evidence.length > 0 ? { evidence } : null);

const PLACEHOLDER_LABEL =
  /["'`>\s](?:Event|Item|Task|Block|Slot|Row|Card|Entry|Thing)\s+(?:at\s+)?\{[A-Za-z_$][\w$]*\}(?::\d+)?["'`<]/i;
const DATA_ACCESS = /\b(?:event|events|item|items|data|row|rows|record|records|entries|result|results)\s*[:.[?]/;
const ITERATES = /\.(?:map|filter|forEach)\(/;
const DATA_WORD = /\b(?:event|events|item|items|row|rows|record|records)\b/;

const SUBMIT_HANDLER =
  /\b(?:handleSubmit|onSubmit|onSave|handleSave|onCreate|handleCreate|onUpdate|handleUpdate)\s*=\s*(?:async\s*)?(?:\([^()]*\)|[A-Za-z_$][\w$]*)\s*=>\s*\{([^}]{0,300})\}/g;
const CLOSE_ONLY = /^(?:onClose|onCancel|setOpen|setVisible|setShow)\(\s*(?:false\s*)?\)\s*;?$/;

function isNoOpBody(body: string): boolean {
  const rest = body
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/\/\/[^\n]*/g, '')
    .trim();
  return rest === '' || CLOSE_ONLY.test(rest) || /^return\s*;?$/.test(rest);
}

const TODO_MARKER = /\/\/\s*(?:TODO|FIXME|HACK|XXX)\b[^\n]{0,120}|\/\*\s*(?:TODO|FIXME|HACK|XXX)\b[^*]{0,120}\*\//g;
const SKIPPED_WORK =
  /\/\/\s*(?:Handle|Implement|Add|Wire|Hook up|Connect|Fill in|Replace with|Stub out)\s+(?:the\s+)?(?:real\s+)?(?:event|user|data|form|api|backend|db|database|logic|implementation|action|server)[^\n]{0,80}/gi;
const EMPTY_RETURN = /\breturn\b\s*(?:\(\s*)?(?:<>\s*<\/>|null\b)(?:\s*\))?(?:\s*;)?/g;
const TAG_OPENING = /<[A-Za-z][A-Za-z0-9_-]*[\s/>]/g;
const TEST_FILE = /\.(?:test|spec)\.(?:ts|tsx|js|jsx)$/;
const JEST_CALL =
  /\bjest\.(?:mock|fn|spyOn|requireActual|requireMock|doMock|unmock|setTimeout|clearAllMocks|resetAllMocks|restoreAllMocks|useFakeTimers|useRealTimers|advanceTimersByTime)\s*\(/g;

/** Imports that models invent, each with the hint that says what the package really offers. */
export const KNOWN_INVENTED_IMPORTS: readonly { re: RegExp; hint: string }[] = [
  {
    re: /import\s*\{[^}]*\bBetterSQLite3\b[^}]*\}\s*from\s*["']better-sqlite3["']/g,
    hint: 'better-sqlite3 uses a default export named Database; there is no named export "BetterSQLite3".',
  },
];

export const STUB_PATTERNS: readonly StubPattern[] = [
  {
    kind: 'placeholder-list-rendering',
    severity: 'critical',
    test: (content) => {
      const m = PLACEHOLDER_LABEL.exec(content);
      if (!m || DATA_ACCESS.test(content) || (ITERATES.test(content) && DATA_WORD.test(content))) return null;
      return { evidence: [m[0].trim()] };
    },
  },
  {
    kind: 'no-op-submit-handler',
    severity: 'critical',
    test: (content) =>
      hitOf(
        [...content.matchAll(SUBMIT_HANDLER)]
          .filter((m) => isNoOpBody(m[1]))
          .map((m) => truncateWithEllipsis(m[0].trim(), 200)),
      ),
  },
  { kind: 'todo-marker', severity: 'warning', test: (content) => hitOf(snippets(content, TODO_MARKER, 5, 140)) },
  {
    kind: 'skipped-implementation-comment',
    severity: 'critical',
    test: (content) => hitOf(snippets(content, SKIPPED_WORK, 5, 140)),
  },
  {
    kind: 'stubbed-render',
    severity: 'critical',
    test: (content, path) => {
      if (!/\.(?:tsx|jsx)$/.test(path)) return null;
      const found = snippets(content, EMPTY_RETURN, 3);
      if (found.length === 0) return null;
      let tags = 0;
      for (const _ of content.matchAll(TAG_OPENING)) if (++tags >= 5) return null;
      return { evidence: found };
    },
  },
  {
    kind: 'hallucinated-import',
    severity: 'critical',
    test: (content) => {
      const evidence: string[] = [];
      let detail: string | undefined;
      for (const row of KNOWN_INVENTED_IMPORTS) {
        const found = snippets(content, row.re, Infinity);
        if (found.length === 0) continue;
        evidence.push(...found);
        detail = row.hint;
      }
      return evidence.length > 0 ? { evidence, detail } : null;
    },
  },
  {
    kind: 'wrong-test-framework',
    severity: 'critical',
    test: (content, path) => (TEST_FILE.test(path) ? hitOf(snippets(content, JEST_CALL, 5)) : null),
  },
];

const SKIPPED_EXTENSIONS = new Set(['md', 'mdx', 'txt', 'json', 'yaml', 'yml', 'toml', 'lock']);

function stubTexts(kind: StubKind, path: string, hit: StubHit): { summary: string; detail: string } {
  const first = hit.evidence[0];
  switch (kind) {
    case 'placeholder-list-rendering':
      return {
        summary: `${path} renders placeholder labels (e.g. ${first}) instead of real data.`,
        detail:
          'A list/timeline component is generating its rows from a static loop variable with a constant label, ignoring any input data. This is the "every hour shows Event at HH:00" Potemkin pattern. The component must accept the relevant data as props and render from it.',
      };
    case 'no-op-submit-handler':
      return {
        summary: `${path} contains a submit/save handler with no real logic (just closes the modal).`,
        detail:
          'A handler named like a save/submit action has an empty body or only closes the dialog. It does not call a Server Action, make a fetch, or write to a store. The handler must actually perform the requested operation.',
      };
    case 'todo-marker':
      return {
        summary: `${path} contains ${hit.evidence.length} TODO/FIXME marker${plural(hit.evidence.length)}.`,
        detail:
          'Unresolved markers in shipped code usually indicate the implementer left work undone. Each one should be either resolved or removed before the patch is merged.',
      };
    case 'skipped-implementation-comment':
      return {
        summary: `${path} has comments narrating skipped implementation (e.g. "${first}").`,
        detail:
          'The implementer left comments describing work that was supposed to be done but was not. Each one needs to be replaced with the actual implementation.',
      };
    case 'stubbed-render':
      return {
        summary: `${path} returns empty fragment or null with no real JSX elsewhere.`,
        detail:
          "A React component file should render meaningful JSX. Returning <></> or null in a component that's supposed to display something is a stub.",
      };
    case 'hallucinated-import':
      return {
        summary: `${path} imports a symbol that does not exist in the named package.`,
        detail: hit.detail ?? '',
      };
    case 'wrong-test-framework':
      return {
        summary: `${path} uses jest.* APIs — if this workspace is on Vitest, swap to vi.* equivalents.`,
        detail:
          'The patch uses Jest mock APIs (jest.mock / jest.fn / jest.spyOn / etc.). If the OBSERVED CONVENTIONS block says "Testing: Vitest", these calls are wrong and the patch will fail at test run time. Vitest provides the same API surface under the `vi` namespace — replace `jest.mock(` with `vi.mock(`, `jest.fn(` with `vi.fn()`, `jest.spyOn(` with `vi.spyOn(`, etc. Also add `import { vi } from \'vitest\'` if missing. If the workspace really is on Jest, this finding is a false positive — dismiss it.',
      };
  }
}

export function fileExtension(path: string): string {
  const dot = path.lastIndexOf('.');
  return (dot < 0 ? path : path.slice(dot + 1)).toLowerCase();
}

export async function runStubGuard(patch: Patch): Promise<StubFinding[]> {
  const findings: StubFinding[] = [];
  for (const op of patch.ops) {
    if (op.kind !== 'create' && op.kind !== 'update') continue;
    if (SKIPPED_EXTENSIONS.has(fileExtension(op.path))) continue;
    for (const rule of STUB_PATTERNS) {
      const hit = rule.test(op.content, op.path);
      if (hit)
        findings.push({
          path: op.path,
          severity: rule.severity,
          kind: rule.kind,
          ...stubTexts(rule.kind, op.path, hit),
          evidence: hit.evidence,
        });
    }
  }
  return findings;
}

export function renderStubSection(findings: StubFinding[]): string {
  return renderSection(
    '## Stub-guard observations (deterministic pre-check)',
    "A programmatic scan of the proposed patch found the following placeholder/stub patterns. Treat these as factual observations, not opinions — each one was detected by a regex against the actual patch content. Any 'critical' finding means the patch contains code that does NOT do what its file/function name implies it does. Mark the verdict `needs_changes` and instruct the implementer to replace the stub with a real implementation.",
    findings.map((f) => {
      const block = [`### ${f.severity.toUpperCase()} — ${f.path} (${f.kind})`, f.summary, '', f.detail];
      if (f.evidence.length > 0) block.push('', 'Evidence from the patch:', '```', ...f.evidence, '```');
      return block;
    }),
  );
}
