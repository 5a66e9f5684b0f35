// A stand-in for the host's run table and the page behind the hidden frame, for the runner's tests:
// each snapshot lets the "page" answer what is queued, through a behaviour the test chooses.
import type { UatCommand, UatConsoleEntry, UatResult, UatRunSnapshot } from '../lib/hostCommands';

export interface FakeRun {
  queued: UatCommand[];
  taken: UatCommand[];
  /** What each poll of the page took from the queue, together. */
  polls: UatCommand[][];
  results: UatResult[];
  console: UatConsoleEntry[];
  seen: boolean;
  finished: boolean;
}

export function fakeBridge() {
  const state = {
    port: 4321 as number | null,
    token: 'secret-token' as string | undefined,
    connects: true,
    /** The page's answer to a command; null leaves it unanswered. */
    answer: (_cmd: UatCommand): Omit<UatResult, 'cmd_id' | 'kind'> | null => ({ success: true, ts_ms: Date.now() }),
    consoleLines: [] as UatConsoleEntry[],
    enqueueError: null as string | null,
    runs: new Map<string, FakeRun>(),
    nextRun: 1,
  };
  const commands = {
    inspectServerPort: async () => state.port,
    inspectServerStats: async () => ({
      polls: 0,
      beacons: 0,
      last_poll_ms: null,
      last_beacon_ms: null,
      token: state.token,
    }),
    uatStartRun: async () => {
      const id = `run-${state.nextRun++}`;
      state.runs.set(id, { queued: [], taken: [], polls: [], results: [], console: [], seen: false, finished: false });
      return id;
    },
    uatEnqueue: async (id: string, cmd: UatCommand) => {
      if (state.enqueueError) throw state.enqueueError;
      const run = state.runs.get(id);
      if (!run) throw `unknown run: ${id}`;
      run.queued.push(cmd);
      return null;
    },
    uatSnapshot: async (id: string): Promise<UatRunSnapshot | null> => {
      const run = state.runs.get(id);
      if (!run) return null;
      if (state.connects) run.seen = true;
      if (run.seen) {
        if (run.queued.length) run.polls.push([...run.queued]);
        for (const cmd of run.queued.splice(0)) {
          run.taken.push(cmd);
          const a = state.answer(cmd);
          if (a) run.results.push({ cmd_id: cmd.id, kind: cmd.kind, ...a });
        }
        run.console = [...state.consoleLines];
      }
      return {
        id,
        started_at_ms: 0,
        pending: run.queued.length,
        results: [...run.results],
        console: [...run.console],
        iframe_seen: run.seen,
      };
    },
    uatFinish: async (id: string) => {
      const run = state.runs.get(id);
      if (run) run.finished = true;
      return null;
    },
  };
  return { state, commands };
}
