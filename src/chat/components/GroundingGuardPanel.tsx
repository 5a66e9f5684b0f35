import { clsx } from 'clsx';
import { Pre } from './CardShell';
import { asRecords, asText, asTexts, type Json } from './cardData';
import { GuardFindingRow } from './GuardFindingRow';

type Level = 'critical' | 'warning' | 'info';

const DOT: Record<Level, string> = { critical: 'bg-danger', warning: 'bg-accent', info: 'bg-ink-2' };
const FRAME: Record<Level, string> = {
  critical: 'border-danger/60 bg-danger/10',
  warning: 'border-accent/60 bg-accent/10',
  info: 'border-edge bg-bg-2',
};
const TITLE_COLOUR: Record<Level, string> = { critical: 'text-danger', warning: 'text-accent', info: 'text-ink-2' };
const TITLE: Record<Level, string> = {
  critical: 'Grounding guard: hallucination suspected',
  warning: 'Grounding guard: review before applying',
  info: 'Grounding guard: grounding note',
};

const levelOf = (f: Json): Level =>
  f.severity === 'critical' ? 'critical' : f.severity === 'warning' ? 'warning' : 'info';

function GroundingRow({ finding }: { finding: Json }) {
  const level = levelOf(finding);
  const path = asText(finding.path);
  const evidence = asTexts(finding.evidence);
  const head = asText(finding.kind).replace(/_/g, ' ') + (path ? ` · ${path}` : '');
  return (
    <GuardFindingRow
      dot={DOT[level]}
      head={head}
      title={path || undefined}
      wide
      summary={asText(finding.summary)}
      detail={asText(finding.detail)}
      initiallyOpen={level !== 'info'}
    >
      {evidence.length > 0 && (
        <div className="flex flex-col gap-0.5">
          <span className="text-ink-2">Evidence</span>
          <Pre className="max-h-40">{evidence.join('\n')}</Pre>
        </div>
      )}
    </GuardFindingRow>
  );
}

export function GroundingGuardPanel({ findings }: { findings: unknown }) {
  const list = asRecords(findings);
  if (list.length === 0) return null;
  const levels = list.map(levelOf);
  const level: Level = levels.includes('critical') ? 'critical' : levels.includes('warning') ? 'warning' : 'info';
  const n = list.length;
  return (
    <div
      className={clsx('flex flex-col gap-1.5 rounded border p-2', FRAME[level])}
      data-testid="grounding-guard"
      data-severity={level}
    >
      <div className={clsx('font-semibold', TITLE_COLOUR[level])}>{TITLE[level]}</div>
      <div className="text-ink-1">
        {`A deterministic check of the goal text against your current files found ${n} ${n === 1 ? 'concern' : 'concerns'}. The reviewer agent was given these observations. A `}
        <code className="font-mono">replace_pattern_unmet</code>
        {' or '}
        <code className="font-mono">file_explosion</code>
        {
          ' finding usually means the implementer is fabricating content rather than reading the actual file — verify before applying.'
        }
      </div>
      {list.map((f, i) => (
        <GroundingRow key={i} finding={f} />
      ))}
    </div>
  );
}
