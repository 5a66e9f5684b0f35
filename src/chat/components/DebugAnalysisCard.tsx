import { clsx } from 'clsx';
import type { DebugFix } from '../../agents/agentOutput';
import { displayNameFrom } from '../../ai/agentNames';
import { useSettingsStore } from '../../settings/useSettingsStore';
import { CardButton, CardSection, CardShell, Prose } from './CardShell';
import { asRecord, asRecords, asText, asTexts } from './cardData';

export function DebugAnalysisCard({ data, onPickFix }: { data: unknown; onPickFix(fix: DebugFix): void }) {
  const name = useSettingsStore((s) => displayNameFrom(s.agentNicknames, 'reviewer'));
  const d = asRecord(data);
  const analysis = asRecord(d.analysis);
  const fixes = asRecords(analysis.fixes);
  const trace = asTexts(analysis.trace);
  const picked = typeof d.pickedFixName === 'string' ? d.pickedFixName : null;
  return (
    <CardShell tone="claude" header={`${name} · Debug analysis · ${fixes.length} candidate fixes`}>
      <CardSection label="root cause">
        <Prose>{asText(analysis.rootCause)}</Prose>
      </CardSection>
      {trace.length > 0 && (
        <CardSection label="execution trace">
          <ol className="list-decimal pl-5">
            {trace.map((t, i) => (
              <li key={i} className="whitespace-pre-wrap break-words">
                {t}
              </li>
            ))}
          </ol>
        </CardSection>
      )}
      <CardSection label="candidate fixes">
        <div className="flex flex-col gap-1.5">
          {fixes.map((fix, i) => {
            const fixName = asText(fix.name);
            const chosen = picked !== null && fixName === picked;
            return (
              <div
                key={i}
                className={clsx(
                  'flex flex-col gap-1 rounded border border-edge p-2',
                  picked !== null && !chosen && 'opacity-40',
                )}
              >
                <div className="flex items-center gap-1.5">
                  <h4 className="font-semibold">{fixName}</h4>
                  {chosen && <span className="rounded bg-ok/15 px-1 text-[10px] text-ok">chosen</span>}
                </div>
                <Prose className="text-ink-1">{asText(fix.description)}</Prose>
                <div className="text-ink-1">
                  Tradeoff: <em>{asText(fix.tradeoff)}</em>
                </div>
                {picked === null && (
                  <CardButton primary className="self-start" onClick={() => onPickFix(fix as DebugFix)}>
                    Apply this fix
                  </CardButton>
                )}
              </div>
            );
          })}
        </div>
      </CardSection>
    </CardShell>
  );
}
