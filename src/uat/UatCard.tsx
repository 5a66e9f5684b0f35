// The acceptance card: a story's plan before a run, its step results and console after one.
import { clsx } from 'clsx';
import { useEffect, useRef, useState } from 'react';
import { agentDisplayName } from '../ai/agentNames';
// eslint-disable-next-line import-x/no-restricted-paths -- the acceptance-run card is a chat card and is drawn with the chat's card frame
import { CardButton, CardNote, CardSection, CardShell, Code, type ShellTone } from '../chat/components/CardShell';
import type { UatConsoleEntry } from '../lib/hostCommands';
import { useSettingsStore } from '../settings/useSettingsStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the preview's error text for a failed session
import { errorText } from '../preview/previewSession';
import { useActiveUatRuns } from './activeRuns';
import { runUatStory } from './runUatStory';
import { describeUatData, describeUatStep, formatSeconds } from './uatDescribe';
import { replayFrom } from './uatStories';
import type { UatCardData, UatRunResult, UatStep, UatStepResult, UatStory, UatVerdict } from './uatTypes';

const VERDICT_LABEL: Record<UatVerdict, string> = {
  pass: 'pass',
  partial: 'partial',
  fail: 'fail',
  timeout: 'timeout',
  never_connected: 'never connected',
};

const VERDICT_TONE: Record<UatVerdict, ShellTone> = {
  pass: 'ok',
  partial: 'warn',
  fail: 'danger',
  timeout: 'warn',
  never_connected: 'warn',
};

const NOTE_TONE: Partial<Record<UatVerdict, 'ok' | 'warn' | 'danger'>> = {
  pass: 'ok',
  partial: 'warn',
  fail: 'danger',
  timeout: 'warn',
};

const steps = (n: number) => `${n} step${n === 1 ? '' : 's'}`;

/** Card data read from a stored conversation may be missing parts; the card shows what is there. */
function storyOf(data: unknown): UatStory {
  const story = (data as { story?: Partial<UatStory> } | null)?.story ?? {};
  return {
    title: typeof story.title === 'string' ? story.title : 'UAT',
    goal: typeof story.goal === 'string' ? story.goal : '',
    steps: Array.isArray(story.steps) ? story.steps : [],
    tags: Array.isArray(story.tags) ? story.tags : [],
  };
}

function resultOf(data: unknown): UatRunResult | null {
  const r = (data as { result?: UatRunResult | null } | null)?.result;
  return r && typeof r === 'object' && typeof r.verdict === 'string' ? r : null;
}

export function uatHeader(
  name: string,
  story: UatStory,
  result: UatRunResult | null,
  running: boolean,
  done: number,
): string {
  const n = story.steps.length;
  if (running) return `${name} · running · ${done}/${n} steps`;
  if (result) {
    const passed = (result.step_results ?? []).filter((r) => r.success).length;
    const d = result.duration_ms;
    const tail = d !== null && d !== undefined && d > 0 && formatSeconds(d) !== '0' ? ` · ${formatSeconds(d)}s` : '';
    return `${name} · ${VERDICT_LABEL[result.verdict] ?? result.verdict} · ${passed}/${n} steps${tail}`;
  }
  return `${name} · ready · ${steps(n)}`;
}

export function UatCard({
  data,
  onResult,
  onExplainFailure,
}: {
  data: UatCardData | unknown;
  onResult?: (result: UatRunResult) => void;
  onExplainFailure?: () => void;
}) {
  useSettingsStore((s) => s.agentNicknames);
  const story = storyOf(data);
  const given = resultOf(data);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<UatRunResult | null>(given);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(0);
  const controller = useRef<AbortController | null>(null);
  // The card's owner may be playing this very story (the chat's run after an apply or "/uat").
  const played = (data as { story?: unknown } | null)?.story;
  const ownerDone = useActiveUatRuns((s) => (played && typeof played === 'object' ? s.done.get(played) : undefined));
  // The owner's run is shown until its result arrives; the mark itself is released a little later.
  const busy = running || (ownerDone !== undefined && !given);

  // A new result from the card's owner is shown in the very render that brings it: adopted in an
  // effect, the card would show one frame without a result and without a run, offering a run.
  const [adopted, setAdopted] = useState(given);
  if (adopted !== given) {
    setAdopted(given);
    setResult(given);
    setRunning(false);
    setError(null);
  }
  useEffect(() => () => controller.current?.abort(), [given]);

  const run = async (s: UatStory) => {
    controller.current?.abort();
    const c = new AbortController();
    controller.current = c;
    setRunning(true);
    setResult(null);
    setError(null);
    setDone(0);
    try {
      const r = await runUatStory({
        story: s,
        signal: c.signal,
        onProgress: (snap) => setDone(snap?.results?.length ?? 0),
      });
      if (c.signal.aborted) return;
      setResult(r);
      onResult?.(r);
    } catch (e) {
      if (!c.signal.aborted) setError(errorText(e));
    } finally {
      if (!c.signal.aborted) setRunning(false);
    }
  };

  const name = agentDisplayName('uat');
  const tone: ShellTone = result ? (VERDICT_TONE[result.verdict] ?? 'warn') : 'claude';
  const rows = result ? (result.step_results ?? []) : [];
  const note = result ? NOTE_TONE[result.verdict] : undefined;
  return (
    <CardShell tone={tone} header={uatHeader(name, story, result, busy, running ? done : (ownerDone ?? 0))}>
      <div className="font-medium" data-testid="uat-title">
        {story.title}
      </div>
      {story.goal !== '' && <div className="italic text-ink-1">“{story.goal}”</div>}
      <CardSection label={result ? 'results' : 'plan'}>
        <ol className="flex flex-col gap-0.5" data-testid="uat-steps">
          {story.steps.map((step, i) => (
            <UatStepRow
              key={i}
              index={i}
              step={step}
              result={rows[i]}
              pending={busy}
              onReplay={() => void run(replayFrom(story, i))}
            />
          ))}
        </ol>
      </CardSection>
      {result && (result.console ?? []).length > 0 && <UatConsolePanel entries={result.console} />}
      {result?.verdict === 'never_connected' && (
        <div
          className="rounded border border-warn/40 bg-warn/10 px-2 py-1.5 text-warn"
          data-testid="uat-never-connected"
        >
          The dev server iframe never beaconed back. Most likely cause: <Code>velmar-canvas-vite</Code> isn't installed
          in your project. Open Canvas and run "Enable Canvas" first, then re-run {name}.
        </div>
      )}
      {error !== null && (
        <div className="rounded border border-danger/40 bg-danger/10 px-2 py-1.5 text-danger" data-testid="uat-error">
          {error}
        </div>
      )}
      {note && result && <CardNote tone={note}>{result.verdict}</CardNote>}
      <div className="flex flex-wrap items-center gap-1.5">
        {busy ? (
          <span className="flex items-center gap-1.5 text-ink-1">
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-accent" />
            Running against your dev server…
          </span>
        ) : (
          <>
            {result && result.verdict !== 'pass' && onExplainFailure && (
              <CardButton
                title="Run the Debugger agent on this failure — get root cause + candidate fixes"
                onClick={onExplainFailure}
              >
                Explain failure
              </CardButton>
            )}
            <CardButton primary onClick={() => void run(story)}>
              {result ? 'Re-run' : `Run ${name}`}
            </CardButton>
          </>
        )}
      </div>
    </CardShell>
  );
}

export function UatStepRow({
  index,
  step,
  result,
  pending,
  onReplay,
}: {
  index: number;
  step: UatStep;
  result: UatStepResult | undefined;
  pending: boolean;
  onReplay: () => void;
}) {
  const [open, setOpen] = useState(false);
  const answered = !!result && result.ts_ms !== 0;
  const waiting = pending && (!result || result.error === 'not reached');
  const dot = answered ? (result.success ? 'bg-ok' : 'bg-danger') : waiting ? 'animate-pulse bg-accent' : 'bg-ink-2';
  const hasDetail = !!result && (result.error !== undefined || result.data !== undefined);
  return (
    <li
      className="flex flex-col"
      data-testid="uat-step"
      data-state={answered ? (result.success ? 'ok' : 'failed') : 'none'}
    >
      <div className="flex items-center gap-1.5">
        <span className={clsx('inline-block h-1.5 w-1.5 shrink-0 rounded-full', dot)} />
        <span className="font-mono text-ink-1">
          {index + 1}. {describeUatStep(step)}
        </span>
        <span className="ml-auto flex gap-1.5">
          {result && !result.success && !pending && (
            <button
              type="button"
              className="text-accent hover:underline"
              title="Re-run the scenario starting from this step"
              onClick={onReplay}
            >
              replay from here
            </button>
          )}
          {hasDetail && (
            <button
              type="button"
              className="text-ink-2 hover:underline"
              title="Show details"
              onClick={() => setOpen((v) => !v)}
            >
              {open ? 'hide' : 'detail'}
            </button>
          )}
        </span>
      </div>
      {open && hasDetail && (
        <div className="ml-3 mt-0.5 flex flex-col gap-0.5">
          {result.error !== undefined && <div className="whitespace-pre-wrap text-danger">{result.error}</div>}
          {result.data !== undefined && (
            <pre className="max-h-40 overflow-auto rounded bg-bg-inset px-1.5 py-1 font-mono text-[11px]">
              {describeUatData(result.data)}
            </pre>
          )}
        </div>
      )}
    </li>
  );
}

export function consoleLabel(entries: readonly Pick<UatConsoleEntry, 'level'>[]): string {
  const n = entries.length;
  const e = entries.filter((x) => x.level === 'error').length;
  const w = entries.filter((x) => x.level === 'warn').length;
  return `console · ${n} entr${n === 1 ? 'y' : 'ies'}${e ? ` · ${e} err` : ''}${w ? ` · ${w} warn` : ''}`;
}

export function UatConsolePanel({ entries }: { entries: readonly UatConsoleEntry[] }) {
  const [open, setOpen] = useState(false);
  return (
    <CardSection label={consoleLabel(entries)}>
      <button type="button" className="self-start text-accent hover:underline" onClick={() => setOpen((v) => !v)}>
        {open ? 'hide console' : 'show console'}
      </button>
      {open && (
        <pre
          className="max-h-48 overflow-auto rounded bg-bg-inset px-1.5 py-1 font-mono text-[11px]"
          data-testid="uat-console"
        >
          {entries.map((c, i) => (
            <div key={i} className={c.level === 'error' ? 'text-danger' : c.level === 'warn' ? 'text-warn' : undefined}>
              [{c.level}] {c.message}
            </div>
          ))}
        </pre>
      )}
    </CardSection>
  );
}
