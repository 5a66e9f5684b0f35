import { lineDiffCounts } from './lineDiff';
import type { Patch } from '../agents/agentOutput';
import { nonBlankCount, readOnDisk, renderSection, splitLines } from './text';

export interface RegenFinding {
  path: string;
  severity: 'info';
  totalLines: number;
  byteChanges: number;
  semanticChanges: number;
  reformatNoise: number;
  summary: string;
  detail: string;
}

export function normaliseLine(line: string): string {
  return line
    .trim()
    .replace(/\s+/g, ' ')
    .replace(/\s*([^\w\s])\s*/g, '$1');
}

/** Added plus removed lines, or null once more than `max` differ. */
function changedLines(a: string[], b: string[], max = Infinity): number | null {
  const counts = lineDiffCounts(a, b, max);
  return counts && counts.added + counts.removed;
}

// Eight semantic changes rule a finding out, so that diff may stop there: a real rewrite then
// costs little, and only near-identical files pay for the exact raw count.
const SEMANTIC_LIMIT = 8;

export function compareForRegen(path: string, onDisk: string, proposed: string): RegenFinding | null {
  const before = splitLines(onDisk);
  if (before.length < 8) return null;
  const after = splitLines(proposed);
  const semantic = changedLines(before.map(normaliseLine), after.map(normaliseLine), SEMANTIC_LIMIT - 1);
  if (semantic === null) return null;
  const raw = changedLines(before, after) as number;
  const noise = Math.max(0, raw - semantic);
  const total = nonBlankCount(proposed);
  const density = total === 0 ? 0 : semantic / total;
  if (!(semantic < 8 && density < 0.4 && noise >= 5 && raw >= 8)) return null;
  return {
    path,
    severity: 'info',
    totalLines: total,
    byteChanges: raw,
    semanticChanges: semantic,
    reformatNoise: noise,
    summary:
      semantic === 0
        ? `${raw} lines reformatted but nothing actually changed semantically — pure noise diff.`
        : `${raw} lines touched but only ${semantic} have real changes — ${noise} are formatting noise.`,
    detail: [
      `File: \`${path}\` (${total} non-blank lines).`,
      `The implementer's update touches ${raw} lines, but a whitespace-normalized diff says only ${semantic} of those have semantic differences. The other ${noise} are reformat noise — collapsed whitespace, moved line breaks, reordered properties, or rewritten comments.`,
      'Not a correctness bug; nothing is lost. But it makes the patch hard to review (real change is hidden in noise) and silently mutates your formatting. If this matters, reject and re-prompt the implementer with "preserve existing formatting and only change <X>".',
    ].join('\n\n'),
  };
}

/** Updates, and creates over a file that exists, judged alike. */
export async function runRegenGuard(patch: Patch): Promise<RegenFinding[]> {
  const findings: RegenFinding[] = [];
  for (const op of patch.ops) {
    if (op.kind !== 'update' && op.kind !== 'create') continue;
    const onDisk = await readOnDisk(op.path);
    if (onDisk === null) continue;
    const finding = compareForRegen(op.path, onDisk, op.content);
    if (finding) findings.push(finding);
  }
  return findings;
}

export function renderRegenSection(findings: RegenFinding[]): string {
  return renderSection(
    '## Regen-guard observations (deterministic pre-check, advisory only)',
    "A line-level diff against the on-disk files found that the implementer is touching more lines than it semantically needs to. This is NOT a correctness bug and you should NOT mark the verdict `needs_changes` solely because of it (LLMs lack a diff mode and often regenerate whole files for small changes — that's expected). However, if the patch ALSO has correctness or grounding issues, you may mention the regen findings as additional context. Findings:",
    findings.map((f) => [`### INFO — ${f.path}`, f.summary, '', f.detail]),
  );
}
