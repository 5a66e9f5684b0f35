import type { Patch } from '../agents/agentOutput';
import type { GuardSeverity } from './severity';
import { escapeRegExp, plural, readOnDisk, renderSection, ticked } from './text';

export interface PreservationFinding {
  path: string;
  severity: Extract<GuardSeverity, 'warning' | 'critical'>;
  removedExports: string[];
  preservedExports: string[];
  summary: string;
  detail: string;
}

const NAME = '[A-Za-z_$][\\w$]*';
const IDENT = new RegExp(`^${NAME}$`);

/** Pattern after pattern; a capture group, when there is one, is the exported name. */
const EXPORT_PATTERNS: { re: RegExp; addsDefault: boolean }[] = [
  { re: new RegExp(`\\bexport\\s+default\\s+(?:async\\s+)?function\\s+(${NAME})`, 'g'), addsDefault: true },
  { re: new RegExp(`\\bexport\\s+default\\s+class\\s+(${NAME})`, 'g'), addsDefault: true },
  // The look-ahead starts after every blank: with `\s+` before it, a blank less would let it pass.
  { re: /\bexport\s+default(?=\s)(?!\s+(?:function\b|class\b|async\s+function\b))/g, addsDefault: true },
  { re: new RegExp(`\\bexport\\s+(?:async\\s+)?function\\s+(${NAME})`, 'g'), addsDefault: false },
  { re: new RegExp(`\\bexport\\s+(?:const|let|var)\\s+(${NAME})`, 'g'), addsDefault: false },
  { re: new RegExp(`\\bexport\\s+(?:abstract\\s+)?(?:class|interface|enum)\\s+(${NAME})`, 'g'), addsDefault: false },
  { re: new RegExp(`\\bexport\\s+(?:type|namespace)\\s+(${NAME})`, 'g'), addsDefault: false },
];

/** The names a braced export list makes visible: `X as Y` gives Y, any other item its first word. */
export function bracedExportNames(text: string, itemName: (item: string) => string | undefined): string[] {
  const names: string[] = [];
  for (const m of text.matchAll(/\bexport\s*\{([^}]*)\}/g)) {
    for (const raw of m[1].split(',')) {
      const item = raw.trim();
      if (!item) continue;
      const name = itemName(item);
      if (name !== undefined && IDENT.test(name)) names.push(name);
    }
  }
  return names;
}

const aliasOrFirstWord = (item: string): string | undefined => {
  const as = /^\S+\s+as\s+(\S+)$/.exec(item);
  return as ? as[1] : item.split(/\s+/)[0];
};

export function exportedSymbols(text: string): Set<string> {
  const names = new Set<string>();
  for (const { re, addsDefault } of EXPORT_PATTERNS) {
    for (const m of text.matchAll(re)) {
      if (addsDefault) names.add('default');
      if (m[1] !== undefined) names.add(m[1]);
    }
  }
  for (const name of bracedExportNames(text, aliasOrFirstWord)) names.add(name);
  return names;
}

const WHOLESALE =
  /\b(?:rewrite|regenerate|replace\s+entire|replace\s+whole|replace\s+the\s+entire|replace\s+the\s+whole|from\s+scratch)\b/;
const HOME_PAGE = /\b(?:replace|remove)\s+(?:the\s+)?default\s+(?:next\.?js\s+)?(?:landing\s+)?(?:welcome\s+)?page\b/;

/** Whether the goal asks for this export to go. `$` is an identifier character for "whole word". */
export function isRemovalJustified(name: string, goal: string): boolean {
  const g = goal.toLowerCase();
  const n = name.toLowerCase();
  if (WHOLESALE.test(g)) return true;
  const named = new RegExp(
    `\\b(?:remove|delete|drop|get\\s+rid\\s+of|replace)\\b[^.]*?(?<![\\w$])${escapeRegExp(n)}(?![\\w$])`,
  );
  if (named.test(g)) return true;
  return n === 'home' && HOME_PAGE.test(g);
}

function preservationTexts(path: string, severity: 'warning' | 'critical', removed: string[]) {
  const s = plural(removed.length);
  const names = ticked(removed);
  if (severity === 'warning') {
    return {
      summary: `${path} removes ${removed.length} export${s} (${names}) — goal justifies the removal.`,
      detail: `The patch drops exported symbol${s} ${names} from ${path}. The goal text references each removal explicitly, so this is intentional. Logged for visibility, not as a blocker.`,
    };
  }
  return {
    summary: `${path} silently drops ${removed.length} exported symbol${s}: ${names}.`,
    detail: `An update to ${path} removes exported symbol${s} that the goal did NOT ask to remove: ${names}. This is the "add became rewrite" failure mode — the implementer regenerated the file from scratch instead of editing it in place. The fix is to take the CURRENT file contents and ADD the new functionality alongside the existing exports, not to replace the file.`,
  };
}

/** Updates, and creates over a file that exists, judged alike. */
export async function runPreservationGuard(patch: Patch, goal: string): Promise<PreservationFinding[]> {
  const findings: PreservationFinding[] = [];
  for (const op of patch.ops) {
    if (op.kind !== 'update' && op.kind !== 'create') continue;
    const onDisk = await readOnDisk(op.path);
    if (onDisk === null) continue;
    const before = exportedSymbols(onDisk);
    if (before.size === 0) continue;
    const after = exportedSymbols(op.content);
    const removed = [...before].filter((n) => !after.has(n));
    if (removed.length === 0) continue;
    const preservedExports = [...before].filter((n) => after.has(n));
    const unjustified = removed.filter((n) => !isRemovalJustified(n, goal));
    const severity = unjustified.length === 0 ? 'warning' : 'critical';
    const removedExports = severity === 'warning' ? removed : unjustified;
    findings.push({
      path: op.path,
      severity,
      removedExports,
      preservedExports,
      ...preservationTexts(op.path, severity, removedExports),
    });
  }
  return findings;
}

export function renderPreservationSection(findings: PreservationFinding[]): string {
  return renderSection(
    '## Preservation-guard observations (deterministic pre-check)',
    'A programmatic scan compared exported symbols in the current files against the proposed patch. Any CRITICAL finding means the patch silently drops exports the user did not ask to remove — the classic "add became rewrite" regression. The Reviewer MUST mark such patches `needs_changes` and instruct the implementer to PRESERVE the listed exports (typically by copying the original file content and adding the new functionality alongside, rather than regenerating the file from scratch).',
    findings.map((f) => {
      const block = [`### ${f.severity.toUpperCase()} — ${f.path}`, f.summary, '', f.detail];
      if (f.preservedExports.length > 0) block.push('', `Still present in the patch: ${ticked(f.preservedExports)}`);
      return block;
    }),
  );
}
