// Plays a story in a hidden frame of the dev server's page: the inspector script in that page
// polls the local bridge for the queued commands and beacons each result back.
import { customAlphabet } from 'nanoid';
import {
  hostCommands,
  type UatCommand,
  type UatConsoleEntry,
  type UatResult,
  type UatRunSnapshot,
} from '../lib/hostCommands';
// eslint-disable-next-line import-x/no-restricted-paths -- the acceptance run opens the previewed page through the preview's activation parameters
import { activationParams, bridgeAccess, sameOrigin, withParams, type BridgeAccess } from '../preview/activation';
import { usePreviewStore } from '../preview/usePreviewStore';
import type { UatRunResult, UatStep, UatStepResult, UatStory, UatVerdict } from './uatTypes';
import { markUatRun } from './activeRuns';

export const UAT_CONNECT_MS = 8000;
export const UAT_CONNECT_CHECK_MS = 150;
export const UAT_BUDGET_MS = 60_000;
export const UAT_POLL_MS = 500;

export const NO_DEV_SERVER =
  'No dev server running. Start your dev server in the Preview panel first, then re-run UAT.';
export const NO_BRIDGE = 'Velmar local bridge failed to start — restart the app.';

const commandId = customAlphabet('0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-', 8);

/**
 * The command the page runs for `step`. A navigate target on the dev server's own origin gets
 * `params` (the run's activation parameters), so the page it loads goes on with the run; a target
 * on any other origin never sees them, the token least of all.
 */
export function toWireCommand(step: UatStep, devUrl: string, params?: Readonly<Record<string, string>>): UatCommand {
  const id = commandId();
  switch (step.kind) {
    case 'navigate': {
      let url = step.url;
      if (!url.startsWith('http')) {
        try {
          url = new URL(url, devUrl).toString();
        } catch {
          // Left as written: the page reports the navigate's failure in its own words.
        }
      }
      if (params && sameOrigin(url, devUrl)) url = withParams(url, params);
      return { kind: 'navigate', id, url };
    }
    case 'wait_for':
      return step.timeout_ms === undefined
        ? { kind: 'wait_for', id, selector: step.selector }
        : { kind: 'wait_for', id, selector: step.selector, timeout_ms: step.timeout_ms };
    case 'click':
      return { kind: 'click', id, selector: step.selector };
    case 'fill':
      return { kind: 'fill', id, selector: step.selector, value: step.value };
    case 'assert_text':
      return { kind: 'assert_text', id, selector: step.selector, expected: step.expected };
    case 'screenshot':
      return { kind: 'screenshot', id };
    case 'clear_state':
      return { kind: 'clear_state', id };
  }
}

/** Creates the run's hidden frame, appended to the body, loading the dev URL with the run's parameters. */
export function uatFrameUrl({
  devUrl,
  access,
  runId,
}: {
  devUrl: string;
  access: BridgeAccess;
  runId: string;
}): HTMLIFrameElement {
  const frame = document.createElement('iframe');
  frame.src = withParams(devUrl, activationParams(access, runId));
  frame.setAttribute('aria-hidden', 'true');
  frame.setAttribute('data-velmar-uat-run', runId);
  frame.setAttribute('title', 'acceptance run');
  Object.assign(frame.style, {
    position: 'fixed',
    left: '-10000px',
    top: '-10000px',
    width: '1280px',
    height: '900px',
    border: '0',
    pointerEvents: 'none',
  });
  document.body.appendChild(frame);
  return frame;
}

function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener('abort', done, { once: true });
  });
}

/** True once the page has polled or beaconed for the run; false after 8 s or on abort. */
export async function waitForUatFrame(runId: string, signal?: AbortSignal): Promise<boolean> {
  const until = Date.now() + UAT_CONNECT_MS;
  while (Date.now() < until) {
    if (signal?.aborted) return false;
    const snap = await hostCommands.uatSnapshot(runId).catch(() => null);
    if (snap?.iframe_seen) return true;
    await sleep(UAT_CONNECT_CHECK_MS, signal);
  }
  return false;
}

export function uatVerdict({
  expected,
  results,
  hitBudget,
}: {
  expected: number;
  results: readonly Pick<UatResult, 'success'>[];
  hitBudget: boolean;
}): UatVerdict {
  if (hitBudget) return 'timeout';
  if (expected === 0) return 'pass';
  const passed = results.filter((r) => r.success === true).length;
  if (passed >= expected) return 'pass';
  if (passed === 0) return 'fail';
  return 'partial';
}

export function buildUatResult(
  runId: string,
  story: UatStory,
  verdict: UatVerdict,
  _commands: readonly UatCommand[],
  stepOf: ReadonlyMap<string, number>,
  results: readonly UatResult[],
  consoleLines: readonly UatConsoleEntry[],
  startMs: number,
): UatRunResult {
  const steps: UatStepResult[] = story.steps.map((step) => ({ step, success: false, error: 'not reached', ts_ms: 0 }));
  let latest = 0;
  for (const r of results) {
    const i = stepOf.get(r.cmd_id);
    if (i === undefined || !steps[i]) continue;
    const entry: UatStepResult = { step: steps[i].step, success: r.success === true, ts_ms: Number(r.ts_ms) || 0 };
    if (r.error !== undefined && r.error !== null) entry.error = r.error;
    if (r.data !== undefined && r.data !== null) entry.data = r.data;
    steps[i] = entry;
    if (entry.ts_ms > latest) latest = entry.ts_ms;
  }
  return {
    id: runId,
    story,
    verdict,
    step_results: steps,
    console: consoleLines.map((c) => ({ level: c.level, message: c.message, ts_ms: c.ts_ms })),
    duration_ms: latest > 0 ? latest - startMs : null,
  };
}

/**
 * The commands in groups that each end with a navigate: the commands after a navigate are queued
 * only once its result is in, so they reach the page that the navigate loads, not the old one.
 */
export function navigateBatches(commands: readonly UatCommand[]): UatCommand[][] {
  const batches: UatCommand[][] = [[]];
  for (const c of commands) {
    batches[batches.length - 1].push(c);
    if (c.kind === 'navigate') batches.push([]);
  }
  return batches.filter((b) => b.length > 0);
}

// The host answers failures as plain text; callers show an Error's message.
const fail = (e: unknown): never => {
  throw e instanceof Error ? e : new Error(String(e));
};

export interface RunUatInput {
  story: UatStory;
  devUrl?: string;
  onProgress?: (snapshot: UatRunSnapshot | null) => void;
  signal?: AbortSignal;
}

const RELEASE_MS = 400;

export async function runUatStory(input: RunUatInput): Promise<UatRunResult> {
  const { story, onProgress } = input;
  markUatRun(story, 0);
  try {
    return await playStory({
      ...input,
      onProgress: (snapshot) => {
        markUatRun(story, snapshot?.results?.length ?? 0);
        onProgress?.(snapshot);
      },
    });
  } finally {
    // Released later: the owner stores the result after the await, possibly a few turns on, and a
    // card that rendered in between would offer a run for that moment. A stored result ends the
    // card's busy state at once.
    setTimeout(() => markUatRun(story, null), RELEASE_MS);
  }
}

async function playStory({ story, devUrl, onProgress, signal }: RunUatInput): Promise<UatRunResult> {
  const dev = devUrl || usePreviewStore.getState().url;
  if (!dev) throw new Error(NO_DEV_SERVER);
  const access = await bridgeAccess().catch(() => null);
  if (!access) throw new Error(NO_BRIDGE);
  const runId = await hostCommands.uatStartRun().catch(fail);
  const params = activationParams(access, runId);
  const commands = story.steps.map((step) => toWireCommand(step, dev, params));
  const stepOf = new Map(commands.map((c, i) => [c.id, i] as const));
  const frame = uatFrameUrl({ devUrl: dev, access, runId });
  const startMs = Date.now();
  try {
    if (!(await waitForUatFrame(runId, signal))) {
      return buildUatResult(runId, story, 'never_connected', commands, stepOf, [], [], startMs);
    }
    const batches = navigateBatches(commands);
    let next = 0;
    const enqueueNext = async () => {
      const batch = batches[next++] ?? [];
      for (const cmd of batch) {
        if (signal?.aborted) return;
        await hostCommands.uatEnqueue(runId, cmd).catch(fail);
      }
    };
    await enqueueNext();
    const deadline = Date.now() + UAT_BUDGET_MS;
    let last: UatRunSnapshot | null = null;
    let read = false;
    while (Date.now() < deadline && !signal?.aborted) {
      await sleep(UAT_POLL_MS, signal);
      if (signal?.aborted) break;
      last = await hostCommands.uatSnapshot(runId).catch(fail);
      read = true;
      onProgress?.(last);
      const results = last?.results ?? [];
      if (last && results.length >= commands.length) break;
      const gate = batches[next - 1]?.at(-1);
      if (next < batches.length && gate?.kind === 'navigate' && results.some((r) => r.cmd_id === gate.id))
        await enqueueNext();
    }
    const final = read ? last : await hostCommands.uatSnapshot(runId).catch(() => null);
    const results = final?.results ?? [];
    const consoleLines = final?.console ?? [];
    const hitBudget = Date.now() >= deadline && results.length < commands.length;
    const verdict = uatVerdict({ expected: commands.length, results, hitBudget });
    return buildUatResult(runId, story, verdict, commands, stepOf, results, consoleLines, startMs);
  } finally {
    frame.remove();
    await hostCommands.uatFinish(runId).catch(() => {});
  }
}
