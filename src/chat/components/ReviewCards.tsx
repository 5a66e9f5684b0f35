import { clsx } from 'clsx';
import { useState } from 'react';
import { displayNameFrom } from '../../ai/agentNames';
import { useSettingsStore } from '../../settings/useSettingsStore';
import { CardNote, CardSection, CardShell, Pre, Prose, type NoteTone } from './CardShell';
import { asRecord, asRecords, asText, verdictText } from './cardData';

const useAgentName = (slot: string) => useSettingsStore((s) => displayNameFrom(s.agentNicknames, slot));

export function ReviewCard({ data }: { data: unknown }) {
  const review = asRecord(asRecord(data).review);
  const name = useAgentName('reviewer');
  const verdict = asText(review.verdict);
  const comments = asText(review.comments);
  const suggested = asText(review.suggestedChanges);
  return (
    <CardShell tone="claude" header={`${name} · ${verdict}`}>
      <CardNote tone={verdict === 'approved' ? 'ok' : 'warn'}>{verdictText(verdict)}</CardNote>
      {comments && (
        <CardSection label="comments">
          <Prose>{comments}</Prose>
        </CardSection>
      )}
      {suggested && (
        <CardSection label="suggested changes">
          <Prose>{suggested}</Prose>
        </CardSection>
      )}
    </CardShell>
  );
}

const SEVERITY: Record<string, { text: string; className: string }> = {
  low: { text: 'LOW', className: 'bg-bg-3 text-ink-1' },
  medium: { text: 'MED', className: 'bg-warn/15 text-warn' },
  high: { text: 'HIGH', className: 'bg-danger/15 text-danger' },
  critical: { text: 'CRIT', className: 'bg-danger/15 text-danger font-bold' },
};

const PRIORITY: Record<string, { text: string; className: string }> = {
  critical: { text: 'CRIT', className: 'bg-danger/15 text-danger' },
  recommended: { text: 'REC', className: 'bg-warn/15 text-warn' },
  nice_to_have: { text: 'NICE', className: 'bg-bg-3 text-ink-1' },
};

function Badge({ value, table }: { value: string; table: Record<string, { text: string; className: string }> }) {
  const badge = table[value] ?? { text: value.toUpperCase(), className: 'bg-bg-3 text-ink-1' };
  return <span className={clsx('shrink-0 rounded px-1 font-mono text-[10px]', badge.className)}>{badge.text}</span>;
}

const s = (n: number) => (n === 1 ? '' : 's');

export function SecurityReviewCard({ data }: { data: unknown }) {
  const review = asRecord(asRecord(data).review);
  const name = useAgentName('security');
  const verdict = asText(review.verdict);
  const findings = asRecords(review.findings);
  const tone: NoteTone = verdict === 'clean' ? 'ok' : verdict === 'concerns' ? 'warn' : 'danger';
  const count = findings.length > 0 ? ` · ${findings.length} finding${s(findings.length)}` : '';
  return (
    <CardShell tone={tone} header={`${name} · ${verdict}${count}`}>
      <CardNote tone={tone}>{verdict}</CardNote>
      {findings.length === 0 ? (
        <div className="text-ink-1">No security concerns found in this patch.</div>
      ) : (
        <CardSection label="findings">
          <ul className="flex flex-col gap-1.5">
            {findings.map((f, i) => (
              <li key={i} className="flex flex-col gap-0.5">
                <div className="flex items-center gap-1.5">
                  <Badge value={asText(f.severity)} table={SEVERITY} />
                  <span>{asText(f.summary)}</span>
                </div>
                {asText(f.detail) && <Prose className="text-ink-1">{asText(f.detail)}</Prose>}
                {asText(f.suggested_fix) && (
                  <Prose className="text-ink-1">{`suggested fix: ${asText(f.suggested_fix)}`}</Prose>
                )}
              </li>
            ))}
          </ul>
        </CardSection>
      )}
    </CardShell>
  );
}

function ProposedTest({ test }: { test: Record<string, unknown> }) {
  const [showCode, setShowCode] = useState(false);
  const code = asText(test.test_code);
  return (
    <li className="flex flex-col gap-0.5">
      <div className="flex items-center gap-1.5">
        <Badge value={asText(test.priority)} table={PRIORITY} />
        <span>{asText(test.name)}</span>
      </div>
      {asText(test.description) && <Prose className="text-ink-1">{asText(test.description)}</Prose>}
      {code && (
        <>
          <button
            type="button"
            className="self-start text-accent hover:underline"
            onClick={() => setShowCode((v) => !v)}
          >
            {showCode ? 'hide code' : 'show code'}
          </button>
          {showCode && <Pre className="max-h-64">{code}</Pre>}
        </>
      )}
    </li>
  );
}

export function QaReviewCard({ data }: { data: unknown }) {
  const review = asRecord(asRecord(data).review);
  const name = useAgentName('qa');
  const verdict = asText(review.verdict);
  const tests = asRecords(review.proposed_tests);
  const observations = asText(review.observations);
  const tone: NoteTone = verdict === 'good' ? 'ok' : verdict === 'needs_tests' ? 'warn' : 'danger';
  const count = tests.length > 0 ? ` · ${tests.length} test${s(tests.length)}` : '';
  return (
    <CardShell tone={tone} header={`${name} · ${verdictText(verdict)}${count}`}>
      <CardNote tone={tone}>{verdictText(verdict)}</CardNote>
      {tests.length === 0 ? (
        <div className="text-ink-1">
          {verdict === 'good'
            ? 'Existing coverage is sufficient for this patch — no new tests proposed.'
            : 'No specific tests proposed.'}
        </div>
      ) : (
        <CardSection label="proposed tests">
          <ul className="flex flex-col gap-1.5">
            {tests.map((t, i) => (
              <ProposedTest key={i} test={t} />
            ))}
          </ul>
        </CardSection>
      )}
      {observations && (
        <CardSection label="observations">
          <Prose>{observations}</Prose>
        </CardSection>
      )}
    </CardShell>
  );
}
