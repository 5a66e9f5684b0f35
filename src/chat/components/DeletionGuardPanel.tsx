import { clsx } from 'clsx';
import { Code, Pre } from './CardShell';
import { asRecord, asRecords, asText, asTexts, type Json } from './cardData';
import { GuardFindingRow } from './GuardFindingRow';

function DeletionRow({ finding }: { finding: Json }) {
  const critical = finding.severity === 'critical';
  const path = asText(finding.path);
  const symbols = asTexts(finding.vanishedSymbols);
  const samples = asTexts(finding.sampleDeletedLines);
  return (
    <GuardFindingRow
      dot={critical ? 'bg-danger' : 'bg-warn'}
      head={path}
      title={path}
      summary={asText(finding.summary)}
      detail={asText(finding.detail)}
      initiallyOpen={critical}
    >
      {symbols.length > 0 && (
        <div className="flex flex-wrap items-center gap-1">
          <span className="text-ink-2">Symbols removed:</span>
          {symbols.map((s, i) => (
            <Code key={i}>{s}</Code>
          ))}
        </div>
      )}
      {samples.length > 0 && (
        <div className="flex flex-col gap-0.5">
          <span className="text-ink-2">Sample lines that disappeared</span>
          <Pre className="max-h-40">{samples.join('\n')}</Pre>
        </div>
      )}
    </GuardFindingRow>
  );
}

export function DeletionGuardPanel({ findings }: { findings: unknown }) {
  const list = asRecords(findings);
  if (list.length === 0) return null;
  const critical = list.some((f) => asRecord(f).severity === 'critical');
  const n = list.length;
  return (
    <div
      className={clsx(
        'flex flex-col gap-1.5 rounded border p-2',
        critical ? 'border-danger/60 bg-danger/10' : 'border-warn/60 bg-warn/10',
      )}
      data-testid="deletion-guard"
      data-severity={critical ? 'critical' : 'warning'}
    >
      <div className={clsx('font-semibold', critical ? 'text-danger' : 'text-warn')}>
        {critical ? 'Deletion guard: suspicious removals detected' : 'Deletion guard: review before applying'}
      </div>
      <div className="text-ink-1">
        {`A deterministic diff against your current files found ${n} ${n === 1 ? 'concern' : 'concerns'}. The reviewer agent was given these observations and may have flagged the patch. Verify the deletions match your goal before clicking Apply.`}
      </div>
      {list.map((f, i) => (
        <DeletionRow key={i} finding={f} />
      ))}
    </div>
  );
}
