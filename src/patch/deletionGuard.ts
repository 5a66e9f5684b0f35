import type { Patch } from '../agents/agentOutput';
import { bracedExportNames } from './preservationGuard';
import { maxSeverity, type GuardSeverity } from './severity';
import { isBlank, plural, readOnDisk, renderSection, splitLines, ticked } from './text';

export interface DeletionStats {
  beforeLines: number;
  afterLines: number;
  deletedLines: number;
  deletedRatio: number;
}

export interface DeletionFinding {
  path: string;
  severity: Extract<GuardSeverity, 'warning' | 'critical'>;
  summary: string;
  detail: string;
  sampleDeletedLines: string[];
  vanishedSymbols: string[];
  stats: DeletionStats;
}

const NAME = '[A-Za-z_$][\\w$]*';

// No word boundary before `export`, unlike the preservation guard's scan.
const DELETION_EXPORT_PATTERNS = [
  'export\\s+function',
  'export\\s+async\\s+function',
  'export\\s+class',
  'export\\s+const',
  'export\\s+let',
  'export\\s+var',
  'export\\s+default\\s+function',
  'export\\s+default\\s+class',
].map((head) => new RegExp(`${head}\\s+(${NAME})`, 'g'));

const LEADING_IDENT = new RegExp(`^${NAME}`);

export function deletionExportNames(text: string): string[] {
  const names: string[] = [];
  for (const re of DELETION_EXPORT_PATTERNS) for (const m of text.matchAll(re)) names.push(m[1]);
  names.push(
    ...bracedExportNames(text, (item) => {
      const as = /^\S+\s+as\s+(\S+)$/.exec(item);
      return as ? as[1] : LEADING_IDENT.exec(item)?.[0];
    }),
  );
  return names;
}

export function isTrivialLine(line: string): boolean {
  const t = line.trim();
  return /^[}\])>;,]*$/.test(t) || /^import\s/.test(t) || t.startsWith('//');
}

const EMPTY_RENDER = /\breturn\b\s*(?:<\s*>\s*<\s*\/\s*>|null\b|<\s*Fragment\s*>\s*<\s*\/\s*Fragment\s*>)/;
const RENDERS_MARKUP = /\breturn\s*\(\s*<[A-Za-z>]|\breturn\s*<[^/>]*>/;

export function rendersStubOut(onDisk: string, proposed: string): boolean {
  return EMPTY_RENDER.test(proposed) && !EMPTY_RENDER.test(onDisk) && RENDERS_MARKUP.test(onDisk);
}

const nonBlankLines = (text: string) => splitLines(text).filter((l) => !isBlank(l));

function deletionOfWholeFile(path: string, onDisk: string): DeletionFinding {
  const lines = nonBlankLines(onDisk);
  const exports = deletionExportNames(onDisk);
  const severity = lines.length > 20 || exports.length > 0 ? 'critical' : 'warning';
  const exportPart = exports.length > 0 ? `, ${exports.length} exported symbol${plural(exports.length)}` : '';
  return {
    path,
    severity,
    summary: `Deletes entire file (${lines.length} non-blank lines${exportPart})`,
    detail:
      'The patch removes this file outright. Confirm this is intentional — the contents are recoverable only via Time Machine after Apply.',
    sampleDeletedLines: splitLines(onDisk)
      .filter((l) => l.trim().length >= 10 && !isTrivialLine(l))
      .slice(0, 5),
    vanishedSymbols: exports.slice(0, 5),
    stats: { beforeLines: lines.length, afterLines: 0, deletedLines: lines.length, deletedRatio: 1 },
  };
}

export function compareForDeletion(path: string, onDisk: string, proposed: string): DeletionFinding | null {
  const before = nonBlankLines(onDisk);
  if (before.length < 8) return null;
  const after = nonBlankLines(proposed);
  const stubbed = rendersStubOut(onDisk, proposed);
  const kept = new Set(deletionExportNames(proposed));
  const vanished = deletionExportNames(onDisk).filter((n) => !kept.has(n));
  const present = new Set(after.map((l) => l.trim()));
  const deleted = before.filter((l) => !present.has(l.trim()));
  const samples = deleted.filter((l) => l.trim().length > 8 && !isTrivialLine(l)).slice(0, 5);
  const ratio = deleted.length / before.length;
  const pct = Math.round(ratio * 100);

  let severity: GuardSeverity = 'info';
  const reasons: string[] = [];
  if (stubbed) {
    severity = 'critical';
    reasons.push(
      "The proposed file appears to STUB OUT the component's rendering (e.g. `return <></>` or `return null`) — the original was rendering real content. This is the most common LLM regression: it kept the function signature but threw away the body.",
    );
  }
  if (vanished.length > 0) {
    severity = maxSeverity(severity, vanished.length >= 2 ? 'critical' : 'warning');
    reasons.push(
      `Exported symbol${plural(vanished.length)} disappeared from the file: ${ticked(vanished)}. Either the patch is intentionally removing exports (the goal should justify this) or the implementer dropped them by accident.`,
    );
  }
  if (ratio >= 0.5) {
    severity = 'critical';
    reasons.push(
      `${pct}% of the original file's non-blank lines do not appear in the proposed version (${deleted.length} of ${before.length} lines). The patch is closer to a rewrite than an edit.`,
    );
  } else if (ratio >= 0.1) {
    severity = maxSeverity(severity, 'warning');
    reasons.push(
      `${pct}% of the original file's non-blank lines (${deleted.length} of ${before.length}) are missing from the proposed version. Verify the deletions are intentional.`,
    );
  }
  if (severity === 'info') return null;

  const parts: string[] = [];
  if (stubbed) parts.push('rendering stubbed to empty');
  if (vanished.length > 0) parts.push(`${vanished.length} exported symbol${plural(vanished.length)} removed`);
  if (deleted.length > 0) parts.push(`${pct}% of file removed (${deleted.length}/${before.length} lines)`);
  return {
    path,
    severity,
    summary: `${severity === 'critical' ? 'Suspicious deletion:' : 'Deletion warning:'} ${parts.join(' · ')}`,
    detail: reasons.join('\n\n'),
    sampleDeletedLines: samples,
    vanishedSymbols: vanished.slice(0, 5),
    stats: { beforeLines: before.length, afterLines: after.length, deletedLines: deleted.length, deletedRatio: ratio },
  };
}

/** Updates, and creates over a file that exists, are compared alike; renames are never judged. */
export async function runDeletionGuard(patch: Patch): Promise<DeletionFinding[]> {
  const findings: DeletionFinding[] = [];
  for (const op of patch.ops) {
    if (op.kind === 'rename') continue;
    const onDisk = await readOnDisk(op.path);
    if (onDisk === null) continue;
    const finding =
      op.kind === 'delete' ? deletionOfWholeFile(op.path, onDisk) : compareForDeletion(op.path, onDisk, op.content);
    if (finding) findings.push(finding);
  }
  return findings;
}

export function renderDeletionSection(findings: DeletionFinding[]): string {
  return renderSection(
    '## Deletion-guard observations (deterministic pre-check)',
    'A programmatic diff of the proposed patch against the current files found the following. Treat these as factual observations, not opinions. If the deletions are not clearly justified by the plan goal, mark the verdict `needs_changes` and request the implementer keep the existing code that should not have been removed.',
    findings.map((f) => {
      const block = [`### ${f.severity.toUpperCase()} — ${f.path}`, f.summary, '', f.detail];
      if (f.vanishedSymbols.length > 0) block.push('', `Symbols removed: ${ticked(f.vanishedSymbols)}`);
      if (f.sampleDeletedLines.length > 0) {
        block.push(
          '',
          'Sample lines that disappeared from the original (not in the proposed file):',
          '```',
          ...f.sampleDeletedLines,
          '```',
        );
      }
      return block;
    }),
  );
}
