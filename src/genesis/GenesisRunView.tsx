import { clsx } from 'clsx';
import { memo, useEffect, useState } from 'react';
// eslint-disable-next-line import-x/no-restricted-paths -- the agent status dot is a shared control, kept beside the agents view until it moves to src/ui
import { AgentStatusIndicator } from '../agentsView/AgentStatusIndicator';
import { WorkingIndicator } from '../ui/WorkingIndicator';
import { GENESIS_ROLE_LABELS, rolesOfStage, type GenesisRole } from './roles';
import { genesisProgress, useGenesisStore, type GenesisAgentState } from './useGenesisStore';

const STAGES: { stage: 1 | 2 | 3; title: string }[] = [
  { stage: 1, title: 'Stage 1 — Foundation (serial)' },
  { stage: 2, title: 'Stage 2 — Quality lenses (parallel)' },
  { stage: 3, title: 'Stage 3 — Synthesis (serial)' },
];

const RUNNING_LINES = 12;
const DONE_CHARS = 600;
/** At most this much of a running role's tail: twelve lines of a one-line megabyte are a megabyte. */
export const RUNNING_TAIL_CHARS = 2000;

/** What a row's box shows: the tail while the role runs, the head once it is over. */
export function outputPreview(state: GenesisAgentState): string {
  if (state.status === 'running') return tailLines(state.output, RUNNING_LINES, RUNNING_TAIL_CHARS);
  return state.output.length > DONE_CHARS ? `${state.output.slice(0, DONE_CHARS)}…` : state.output;
}

// From the end, so a row redrawn per chunk costs the tail, not the whole output.
function tailLines(text: string, lines: number, chars: number): string {
  let from = text.length;
  for (let i = 0; i < lines && from > 0; i++) from = text.lastIndexOf('\n', from - 1);
  const start = Math.max(from + 1, text.length - chars);
  const unit = text.charCodeAt(start);
  return text.slice(unit >= 0xdc00 && unit <= 0xdfff ? start + 1 : start);
}

const FRAMES: Record<GenesisAgentState['status'], string> = {
  pending: 'border-edge bg-bg-inset/60',
  running: 'border-accent/40 bg-bg-2',
  done: 'border-edge bg-bg-0',
  error: 'border-danger/40 bg-danger/10',
};

function StatusLabel({ state }: { state: GenesisAgentState }) {
  if (state.status === 'pending') return <span className="text-ink-2">queued</span>;
  if (state.status === 'running') return <WorkingIndicator label="working" size="sm" />;
  if (state.status === 'error') return <span className="text-danger">failed</span>;
  const seconds =
    state.startedAt === undefined || state.endedAt === undefined ? 0 : (state.endedAt - state.startedAt) / 1000;
  return <span className="text-ok">{`${seconds.toFixed(1)}s · done`}</span>;
}

// Memoised on the role's own state: a chunk for one role redraws that row only.
/** The view's clock ticks once a second, so an agent that starts between ticks began after `now`. */
export const elapsedSeconds = (now: number, startedAt: number) => Math.max(0, Math.floor((now - startedAt) / 1000));

export const GenesisAgentRow = memo(
  function GenesisAgentRow({ role, state, now }: { role: GenesisRole; state: GenesisAgentState; now: number }) {
    const running = state.status === 'running';
    return (
      <div
        data-testid={`genesis-row-${role}`}
        data-status={state.status}
        className={clsx('rounded border px-3 py-2', FRAMES[state.status])}
      >
        <div className="flex items-center gap-2 text-xs">
          <span className="font-medium text-ink-0">{GENESIS_ROLE_LABELS[role]}</span>
          <StatusLabel state={state} />
          <span className="flex-1" />
          {running && state.startedAt !== undefined && (
            <span className="font-mono text-[11px] text-ink-2">{`${elapsedSeconds(now, state.startedAt)}s elapsed`}</span>
          )}
        </div>
        {state.status === 'error' && state.error && (
          <div className="mt-1 whitespace-pre-wrap break-words text-xs text-danger">{state.error}</div>
        )}
        {running && !state.output && <AgentStatusIndicator agent={role} size="sm" className="mt-1 text-ink-1" />}
        {(running || state.status === 'done') && state.output && (
          <pre
            data-testid={`genesis-output-${role}`}
            className="mt-1.5 max-h-[180px] overflow-auto whitespace-pre-wrap break-words rounded bg-bg-inset p-2 font-mono text-[11px] leading-snug text-ink-1"
          >
            {outputPreview(state)}
          </pre>
        )}
      </div>
    );
  },
  (a, b) => a.state === b.state && a.role === b.role && (a.state.status !== 'running' || a.now === b.now),
);

function useSecondTick(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function GenesisRunView() {
  const agents = useGenesisStore((s) => s.agents);
  const close = useGenesisStore((s) => s.close);
  const now = useSecondTick();
  const progress = genesisProgress(agents);
  const done = Object.values(agents).filter((a) => a.status === 'done').length;
  const cancel = () => {
    // Closing leaves "running", which aborts the run in the modal's effect.
    if (window.confirm('Cancel the Genesis run? Any agents in flight will stop and partial work will be lost.'))
      close();
  };
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="border-b border-edge px-4 py-3">
        <div className="flex items-baseline justify-between text-xs">
          <span
            data-testid="genesis-progress"
            className="font-medium text-ink-0"
          >{`${Math.round(progress * 100)}% complete`}</span>
          <span className="text-ink-2">{`${done} / 9 agents done`}</span>
        </div>
        <div className="mt-2 h-[6px] overflow-hidden rounded-full bg-bg-3">
          <div
            className="h-full rounded-full bg-accent transition-[width] duration-500"
            style={{ width: `${progress * 100}%` }}
          />
        </div>
      </div>
      <div className="min-h-0 flex-1 space-y-4 overflow-auto px-4 py-3">
        {STAGES.map(({ stage, title }) => (
          <section key={stage}>
            <h3 className="mb-1.5 text-[10px] font-semibold uppercase tracking-wider text-ink-2">{title}</h3>
            <div className="space-y-1.5">
              {rolesOfStage(stage).map((role) => (
                <GenesisAgentRow key={role} role={role} state={agents[role]} now={now} />
              ))}
            </div>
          </section>
        ))}
      </div>
      <div className="flex justify-end border-t border-edge px-4 py-2.5">
        <button
          type="button"
          onClick={cancel}
          className="rounded border border-edge px-3 py-1.5 text-xs text-ink-0 hover:bg-danger/10 hover:text-danger"
        >
          Cancel run
        </button>
      </div>
    </div>
  );
}
