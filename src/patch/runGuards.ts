// The one guard runner of the chat rounds, the automatic fix rounds and the Composer.
import type { Logger } from '../lib/logger';
import { renderDeletionSection, runDeletionGuard, type DeletionFinding } from './deletionGuard';
import { renderGroundingSection, runGroundingGuard, type GroundingFinding } from './groundingGuard';
import type { Patch } from '../agents/agentOutput';
import { renderPreservationSection, runPreservationGuard, type PreservationFinding } from './preservationGuard';
import { renderRegenSection, runRegenGuard, type RegenFinding } from './regenGuard';
import { renderStubSection, runStubGuard, type StubFinding } from './stubGuard';

export interface GuardFindings {
  deletion: DeletionFinding[];
  grounding: GroundingFinding[];
  regen: RegenFinding[];
  stub: StubFinding[];
  preservation: PreservationFinding[];
}

export type GuardName = keyof GuardFindings;

/** What a chat round runs. */
export const ALL_GUARDS: readonly GuardName[] = ['deletion', 'grounding', 'regen', 'stub', 'preservation'];
/** What automatic fix rounds and the Composer run. */
export const FOLLOW_UP_GUARDS: readonly GuardName[] = ['deletion', 'grounding', 'regen'];

interface Guard<K extends GuardName> {
  run: (patch: Patch, goal: string) => Promise<GuardFindings[K]>;
  render: (findings: GuardFindings[K]) => string;
  failure: string;
}

const GUARDS: { [K in GuardName]: Guard<K> } = {
  deletion: { run: (p) => runDeletionGuard(p), render: renderDeletionSection, failure: 'deletion guard failed' },
  grounding: { run: runGroundingGuard, render: renderGroundingSection, failure: 'grounding guard failed' },
  regen: { run: (p) => runRegenGuard(p), render: renderRegenSection, failure: 'regen guard failed' },
  stub: { run: (p) => runStubGuard(p), render: renderStubSection, failure: 'stub guard failed' },
  preservation: { run: runPreservationGuard, render: renderPreservationSection, failure: 'preservation guard failed' },
};

export interface GuardRun {
  /** Every guard's list; a guard that was not run or that failed has none. */
  findings: GuardFindings;
  /** The non-empty reviewer sections, in the order the guards were named. */
  sections: string[];
}

async function runOne<K extends GuardName>(name: K, patch: Patch, goal: string, log: Logger) {
  const guard = GUARDS[name] as Guard<K>;
  try {
    const findings = await guard.run(patch, goal);
    return { findings, section: guard.render(findings) };
  } catch (err) {
    log.warn(guard.failure, err);
    return { findings: [] as unknown as GuardFindings[K], section: '' };
  }
}

/** Starts the named guards at once; a failed guard is logged by the caller's logger and counts as no findings. */
export async function runPatchGuards(
  patch: Patch,
  goal: string,
  guards: readonly GuardName[],
  log: Logger,
): Promise<GuardRun> {
  const findings: GuardFindings = { deletion: [], grounding: [], regen: [], stub: [], preservation: [] };
  const results = await Promise.all(guards.map((name) => runOne(name, patch, goal, log)));
  const sections: string[] = [];
  guards.forEach((name, i) => {
    (findings as unknown as Record<GuardName, unknown>)[name] = results[i].findings;
    if (results[i].section) sections.push(results[i].section);
  });
  return { findings, sections };
}
