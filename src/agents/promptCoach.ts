// Fixed checks on a request for the agents that point out what usually makes a poor patch.
export type CoachMode = 'plan' | 'fix' | 'audit' | 'composer' | 'ui_element' | (string & {});

export interface PromptHint {
  id: string;
  severity: 'warn' | 'info';
  label: string;
  explanation: string;
  insertText?: string;
}

const FILE_REFERENCE =
  /\.(?:ts|tsx|js|jsx|css|md|json|html|py|rs|go|java|svelte|vue)\b|\/(?:src|app|components|lib|pages|api)\b|`[^`]*\/[^`]*`/i;
const VAGUE = /\b(?:better|nicer|cleaner|modern|premium|polished|sleek|professional)\b/i;
const CONCRETE =
  /\b(?:like|color|padding|margin|border|radius|font-weight|stripe|linear|notion|apple|figma|airbnb|sequoia)\b|#[0-9a-f]{3,6}\b|\d+px\b/i;
const ACTION =
  /\b(?:submit|save|load|fetch|upload|download|post|delete|update|create|sign in|sign up|login|register)\b/i;
const ERROR_WORDS =
  /\b(?:error|fail|fails|failed|catch|throw|reject|retry|timeout|fallback|toast|alert|warn|warning|404|500|status code)\b/i;
const NO_OUTCOME = /^(?:improve|fix|update|polish|refine|tighten|tweak)(?:\s*(?:it|this|that))?\s*[.!]?$/i;
const BROAD_SCOPE =
  /\beverything\b|\ball the\s+(?:bugs|issues|problems|errors)\b|\bany\s+(?:issues|bugs|problems)\b|\bthe whole\s+(?:app|project|codebase)\b/i;

interface Rule {
  id: string;
  modes: readonly string[];
  severity: 'warn' | 'info';
  check(prompt: string): PromptHint | null;
}

const hint = (
  id: string,
  severity: 'warn' | 'info',
  label: string,
  explanation: string,
  insertText?: string,
): PromptHint =>
  insertText === undefined ? { id, severity, label, explanation } : { id, severity, label, explanation, insertText };

export const PROMPT_HINT_RULES: readonly Rule[] = [
  {
    id: 'too_short',
    modes: ['plan', 'fix', 'audit'],
    severity: 'warn',
    check: (p) =>
      p.length < 25 && !FILE_REFERENCE.test(p)
        ? hint(
            'too_short',
            'warn',
            'Add detail',
            'Short prompts get short context — the more concrete, the better the patch. Try mentioning the file, the expected behavior, and any constraints.',
          )
        : null,
  },
  {
    id: 'no_file',
    modes: ['plan', 'fix', 'audit'],
    severity: 'info',
    check: (p) =>
      FILE_REFERENCE.test(p)
        ? null
        : hint(
            'no_file',
            'info',
            'Mention a file?',
            'When you reference a specific file by path, the planner uses fuzzy resolution to load it into context — much better than guessing from semantic search.',
            ' in `src/<path>`',
          ),
  },
  {
    id: 'vague_qualifier',
    modes: ['plan', 'fix', 'composer', 'ui_element'],
    severity: 'warn',
    check: (p) => {
      const m = VAGUE.exec(p);
      if (!m || CONCRETE.test(p)) return null;
      return hint(
        'vague_qualifier',
        'warn',
        `Define "${m[0]}"`,
        `"${m[0]}" can mean many different things to the implementer. Pin it to something concrete: a color, a reference app (e.g. "like Linear"), a measurement, or a specific style.`,
      );
    },
  },
  {
    id: 'missing_error_behavior',
    modes: ['plan', 'fix', 'composer', 'ui_element'],
    severity: 'info',
    check: (p) =>
      ACTION.test(p) && !ERROR_WORDS.test(p)
        ? hint(
            'missing_error_behavior',
            'info',
            'What on error?',
            "You mentioned an action (save/submit/load/fetch) but not what happens when it fails. Specify the error UX so the implementer doesn't silently swallow failures.",
            '. On error, <show a toast / log / retry>',
          )
        : null,
  },
  {
    id: 'no_outcome',
    modes: ['composer', 'ui_element'],
    severity: 'warn',
    check: (p) =>
      NO_OUTCOME.test(p)
        ? hint(
            'no_outcome',
            'warn',
            'What should change?',
            'The AI sees the same context you do but needs a direction. Even one specific change ("bigger padding", "swap red for slate", "use 600 weight") gives it something to aim at.',
          )
        : null,
  },
  {
    id: 'implicit_scope',
    modes: ['plan', 'fix', 'audit'],
    severity: 'warn',
    check: (p) =>
      BROAD_SCOPE.test(p)
        ? hint(
            'implicit_scope',
            'warn',
            'Narrow scope?',
            'Broad scope ("everything", "the whole app") usually produces sprawling diffs the guards will flag. Narrow to a feature, a file, or a specific symptom.',
          )
        : null,
  },
];

export function computeHints(prompt: string, mode: CoachMode): PromptHint[] {
  const p = prompt.trim();
  if (!p) return [];
  const fired = PROMPT_HINT_RULES.filter((r) => r.modes.includes(mode))
    .map((r) => r.check(p))
    .filter((h): h is PromptHint => h !== null);
  return [...fired.filter((h) => h.severity === 'warn'), ...fired.filter((h) => h.severity === 'info')];
}
