// Stories the IDE builds itself: the smoke check after an apply and the user's manual run.
import type { Patch } from '../agents/agentOutput';
import type { UatStory } from './uatTypes';

const GOAL_MAX = 200;
const GOAL_CUT = 197;

const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

export function buildSmokeStory(patch: Pick<Patch, 'ops'> | null | undefined, goal: string): UatStory {
  const ops = Array.isArray(patch?.ops) ? patch.ops : [];
  const paths = ops
    .map((op) => (op.kind === 'rename' ? op.to : op.path))
    .filter((p): p is string => typeof p === 'string' && p !== '');
  let title = 'Smoke test';
  if (paths.length) {
    title += ' · ' + paths.slice(0, 3).map(baseName).join(', ');
    if (ops.length > 3) title += '…';
  }
  return {
    title,
    goal: goal.length > GOAL_MAX ? goal.slice(0, GOAL_CUT) + '…' : goal,
    steps: [
      { kind: 'clear_state' },
      { kind: 'navigate', url: '/' },
      { kind: 'wait_for', selector: 'body', timeout_ms: 10_000 },
      { kind: 'screenshot' },
    ],
    tags: ['auto-derived', 'smoke'],
  };
}

export function buildManualStory(title = 'UAT', goal = ''): UatStory {
  return { title, goal, steps: [], tags: ['manual'] };
}

/** The story from step `k` on, starting from a clean page, titled as a replay. */
export function replayFrom(story: UatStory, k: number): UatStory {
  const rest = story.steps.slice(k);
  const steps = rest[0]?.kind === 'clear_state' ? rest : [{ kind: 'clear_state' } as const, ...rest];
  return { ...story, title: `${story.title} · replay from step ${k + 1}`, steps };
}
