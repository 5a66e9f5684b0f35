import { clsx } from 'clsx';
import { useState } from 'react';
import { CardActions, CardButton, CardNote, CardSection, CardShell, Code, Pre } from './CardShell';
import { asList, asRecord, asRecords, asText, asTexts, readOp } from './cardData';

/** What the revert removed of the files the AI created and what it kept, with the reason. */
function RevertResult({ data }: { data: unknown }) {
  const d = asRecord(data);
  const removed = asTexts(d.removed);
  const kept = asRecords(d.kept);
  return (
    <>
      {removed.length > 0 && (
        <CardSection label="removed">
          <ul className="flex flex-col gap-0.5" data-testid="revert-removed">
            {removed.map((p) => (
              <li key={p} className="break-words">
                <Code>{p}</Code>
              </li>
            ))}
          </ul>
        </CardSection>
      )}
      {kept.length > 0 && (
        <CardSection label="kept" tone="warn">
          <ul className="flex flex-col gap-0.5" data-testid="revert-kept">
            {kept.map((k, i) => (
              <li key={i} className="break-words">
                <Code>{asText(k.path)}</Code>
                <span className="text-ink-1">{` — ${asText(k.reason)}`}</span>
              </li>
            ))}
          </ul>
        </CardSection>
      )}
    </>
  );
}

export function ApplyResultCard({ data, onRevert }: { data: unknown; onRevert(): void }) {
  const d = asRecord(data);
  const applied = asList(d.applied);
  const failed = asList(d.failed).map(asRecord);
  const state = asText(d.state);
  const reverted = state === 'reverted';
  const n = applied.length;
  const m = failed.length;
  return (
    <CardShell tone={m === 0 && !reverted ? 'ok' : 'warn'} header="Result">
      {reverted ? (
        <CardNote tone="warn">reverted</CardNote>
      ) : m === 0 ? (
        <CardNote tone="ok">{`applied ${n} op${n === 1 ? '' : 's'}`}</CardNote>
      ) : (
        <CardNote tone="warn">{`applied ${n}, failed ${m}`}</CardNote>
      )}
      <CardSection label="checkpoint">
        <div>
          <Code>{`refs/velmar/cp/${asText(d.checkpointId)}`}</Code>
        </div>
      </CardSection>
      {m > 0 && (
        <CardSection label="failures" tone="warn">
          <ul className="flex flex-col gap-0.5">
            {failed.map((f, i) => (
              <li key={i} className="break-words">
                <Code>{readOp(f.op).label}</Code>
                <span className="text-danger">{` — ${asText(f.error)}`}</span>
              </li>
            ))}
          </ul>
        </CardSection>
      )}
      {reverted && <RevertResult data={d.revert} />}
      {state === 'applied' && (
        <CardActions>
          <CardButton onClick={onRevert}>Revert checkpoint</CardButton>
        </CardActions>
      )}
    </CardShell>
  );
}

const STATUS_TONE: Record<string, string> = {
  info: 'border-edge text-ink-1',
  ok: 'border-ok/50 text-ok',
  warn: 'border-warn/50 text-warn',
  danger: 'border-danger/50 text-danger',
};

export function StatusCard({ data }: { data: unknown }) {
  const d = asRecord(data);
  const tone = asText(d.tone);
  return (
    <div
      className={clsx(
        'rounded border px-2 py-1 text-xs tabular-nums break-words',
        STATUS_TONE[tone] ?? STATUS_TONE.info,
      )}
      data-testid="status-card"
      data-tone={STATUS_TONE[tone] ? tone : 'info'}
    >
      {asText(d.text)}
    </div>
  );
}

export function TestResultCard({ data, onExplainFailure }: { data: unknown; onExplainFailure(): void }) {
  const [full, setFull] = useState(false);
  const d = asRecord(data);
  const passed = d.passed === true;
  const exit = typeof d.exit_code === 'number' ? String(d.exit_code) : '?';
  const output = full ? `${asText(d.stderr)}\n${asText(d.stdout)}`.trim() : asText(d.tail);
  return (
    <CardShell tone={passed ? 'ok' : 'warn'} header={`Tests · ${passed ? 'passed' : 'failed'} · exit ${exit}`}>
      <CardSection label="command">
        <div>
          <Code>{asText(d.command)}</Code>
        </div>
      </CardSection>
      <CardNote tone={passed ? 'ok' : 'warn'}>{passed ? 'all tests passed' : 'one or more tests failed'}</CardNote>
      <CardSection label={full ? 'full output' : 'last lines'}>
        <Pre className="max-h-64">{output || '(no output)'}</Pre>
      </CardSection>
      <CardActions>
        {!passed && (
          <CardButton
            primary
            title="Run the Debugger agent on this failure — get root cause + candidate fixes"
            onClick={onExplainFailure}
          >
            Explain failure
          </CardButton>
        )}
        <CardButton onClick={() => setFull((v) => !v)}>{full ? 'Show last lines only' : 'Show full output'}</CardButton>
      </CardActions>
    </CardShell>
  );
}
