import type { Patch } from '../agents/agentOutput';
import type { GuardSeverity } from './severity';
import { nonBlankCount, readOnDisk, renderSection, truncateWithEllipsis } from './text';

export type GroundingKind =
  'replace_pattern_unmet' | 'file_explosion' | 'update_nonexistent' | 'backtick_symbol_missing';

export interface GroundingFinding {
  path: string;
  severity: GuardSeverity;
  kind: GroundingKind;
  summary: string;
  detail: string;
  evidence?: string[];
}

const Q = `"'\``;
const GAP = `[^${Q}\\n]*?`;
const LITERAL = `[${Q}]([^${Q}\\n]{1,80})[${Q}]`;
const pattern = (first: string, second: string) =>
  new RegExp(`${first}${GAP}${LITERAL}${GAP}${second}${GAP}${LITERAL}`, 'gi');

export const REPLACE_PATTERNS: readonly { label: string; re: RegExp }[] = [
  // The arrow needs a word boundary on both sides too, so it counts only between two word characters.
  { label: 'change', re: pattern('\\bchange\\b', '(?:\\bto\\b|\\binto\\b|\\b→\\b)') },
  { label: 'rename', re: pattern('\\brename\\b', '\\bto\\b') },
  { label: 'replace', re: pattern('\\breplace\\b', '\\bwith\\b') },
  { label: 'change (from … to …)', re: pattern('\\bfrom\\b', '\\bto\\b') },
];

export const REBUILD_VERBS =
  /\b(?:rebuild|recreate|implement|scaffold|generate|introduce|build\s+a|create\s+a|write\s+a|set\s+up|bootstrap)\b/i;

export const GOAL_STOPWORDS: ReadonlySet<string> = new Set(
  'the and for with from into onto this that these those when where how what why who add remove update change fix use make true false null undefined string number boolean'.split(
    ' ',
  ),
);

export const HTML_TAG_WORDS: ReadonlySet<string> = new Set(
  'div span button input select option form label p a img ul ol li h1 h2 h3 h4 h5 h6 header footer nav main section article aside table tr td th thead tbody pre code'.split(
    ' ',
  ),
);

const BACKTICK_IDENT = /`([A-Za-z_$][\w$]{2,})`/g;

function unmetReplace(
  label: string,
  first: string,
  second: string,
  goal: string,
  searched: string[],
): GroundingFinding {
  return {
    path: '',
    severity: 'critical',
    kind: 'replace_pattern_unmet',
    summary: `Goal asks to ${label} \`${truncateWithEllipsis(first, 40)}\` but it does not appear in any file the patch touches`,
    detail: [
      `Goal text: "${truncateWithEllipsis(goal, 200)}"`,
      `The literal \`${first}\` is required for this edit to be meaningful, but a search through the current contents of every file this patch modifies came up empty. The implementer cannot actually be performing the requested change — it is most likely fabricating a plausible-looking file from the goal description.`,
      `Expected behavior: the implementer should report that \`${first}\` was not found and ask for clarification, not silently produce a file containing \`${second}\`.`,
    ].join('\n'),
    evidence: searched.slice(0, 5).map((p) => `searched: ${p}`),
  };
}

function explosion(path: string, before: number, after: number): GroundingFinding {
  const ratio = (after / before).toFixed(1);
  return {
    path,
    severity: 'critical',
    kind: 'file_explosion',
    summary: `File grew ${ratio}× (${before} → ${after} non-blank lines) for an edit-style goal`,
    detail: [
      `The on-disk file had ${before} non-blank lines; the proposed update has ${after}. That is a ${ratio}× expansion.`,
      '',
      'The goal text does not contain any rebuild-class verbs (`rebuild`, `implement`, `scaffold`, `generate`, etc.), suggesting the user asked for an edit, not a wholesale generation. An implementer producing this much new code on an edit-style request is most likely hallucinating content rather than reading the existing file.',
      '',
      "Verify the original file's contents before applying. If the implementer ignored what was on disk, reject and re-prompt with explicit instructions to preserve existing code.",
    ].join('\n'),
  };
}

function missingUpdate(path: string): GroundingFinding {
  return {
    path,
    severity: 'warning',
    kind: 'update_nonexistent',
    summary: 'Patch claims to UPDATE a file that does not exist on disk',
    detail: [
      `The op is marked \`update\` but \`${path}\` does not exist in the workspace. The implementer either:`,
      '  • intended to create the file (op should be `create`), or',
      '  • is confused about which files exist (likely confabulating).',
      '',
      "If the proposed content is what you want, the applier will treat this as a create — but the mismatch is worth a glance to confirm the implementer wasn't reasoning about a different file entirely.",
    ].join('\n'),
  };
}

function missingSymbol(name: string): GroundingFinding {
  return {
    path: '',
    severity: 'info',
    kind: 'backtick_symbol_missing',
    summary: `Symbol \`${name}\` mentioned in the goal does not appear in any patched file`,
    detail: `The goal references \`${name}\` (a code identifier in backticks), but a substring search through every file the patch modifies came up empty. This may be fine — the user could be asking to CREATE \`${name}\`, or it could live in a file the patch doesn't touch — but worth a quick verification.`,
  };
}

export async function runGroundingGuard(patch: Patch, goal: string): Promise<GroundingFinding[]> {
  const onDisk = new Map<string, string | null>();
  for (const op of patch.ops) {
    if (op.kind === 'rename' || onDisk.has(op.path)) continue;
    onDisk.set(op.path, await readOnDisk(op.path));
  }
  const texts = [...onDisk.values()].filter((t): t is string => t !== null);
  const foundInTouched = (needle: string) => texts.some((t) => t.includes(needle));
  const findings: GroundingFinding[] = [];

  const judged = new Set<string>();
  for (const { label, re } of REPLACE_PATTERNS) {
    for (const m of goal.matchAll(re)) {
      const key = `${label}\u0000${m[1]}`;
      if (judged.has(key)) continue;
      judged.add(key);
      if (!foundInTouched(m[1])) findings.push(unmetReplace(label, m[1], m[2], goal, [...onDisk.keys()]));
    }
  }

  // A create over a file that exists is an update in all but name.
  const rebuild = REBUILD_VERBS.test(goal);
  for (const op of patch.ops) {
    if (op.kind !== 'update' && op.kind !== 'create') continue;
    const text = onDisk.get(op.path);
    if (text === null || text === undefined || rebuild) continue;
    const before = nonBlankCount(text);
    if (before < 4) continue;
    const after = nonBlankCount(op.content);
    if (after / before >= 5) findings.push(explosion(op.path, before, after));
  }

  for (const op of patch.ops)
    if (op.kind === 'update' && onDisk.get(op.path) === null) findings.push(missingUpdate(op.path));

  const named = new Set<string>();
  for (const m of goal.matchAll(BACKTICK_IDENT)) {
    const name = m[1];
    if (named.has(name)) continue;
    named.add(name);
    const lower = name.toLowerCase();
    if (GOAL_STOPWORDS.has(lower) || HTML_TAG_WORDS.has(lower) || foundInTouched(name)) continue;
    findings.push(missingSymbol(name));
  }
  return findings;
}

export function renderGroundingSection(findings: GroundingFinding[]): string {
  return renderSection(
    '## Grounding-guard observations (deterministic pre-check)',
    'A programmatic check of the proposed patch against the user goal and the on-disk files found the following. Treat these as factual observations: a `replace_pattern_unmet` finding means the goal asked for an edit to a literal that does not exist on disk, and a `file_explosion` finding means the implementer produced far more content than the goal could justify. Both are strong signals the implementer is fabricating content rather than grounding in disk reality. If the patch is unjustifiable in light of these findings, mark verdict `needs_changes` and instruct the implementer to either (a) acknowledge the requested literal does not exist and ask for clarification, or (b) preserve the on-disk content while making only the change the goal actually asks for.',
    findings.map((f) => {
      const block = [
        `### ${f.severity.toUpperCase()} · ${f.kind}${f.path ? ` — ${f.path}` : ''}`,
        f.summary,
        '',
        f.detail,
      ];
      if (f.evidence && f.evidence.length > 0) block.push('', 'Evidence:', ...f.evidence.map((e) => `  - ${e}`));
      return block;
    }),
  );
}
