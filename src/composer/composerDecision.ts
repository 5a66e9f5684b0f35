// The apply advice of a Composer result: every guard and agent signal sorted into blocking,
// caution and ready reasons, and the strongest tier wins.
import { agentDisplayName } from '../ai/agentNames';
import { plural as s } from '../patch/text';
import type { ComposerResult } from './useComposerStore';

/** What the decision reads of an acceptance run's result. */
export interface AcceptanceOutcome {
  verdict: string;
  step_results: { success: boolean }[];
}

export type DecisionTier = 'ready' | 'caution' | 'block';

export interface ComposerDecision {
  tier: DecisionTier;
  headline: string;
  reasons: string[];
}

const firstBlank = (verdict: string) => verdict.replace('_', ' ');

export function composerDecision(
  result: ComposerResult,
  acceptance: AcceptanceOutcome | null = null,
): ComposerDecision {
  const block: string[] = [];
  const caution: string[] = [];
  const ready: string[] = [];

  const del = result.deletion.length;
  if (del) block.push(`Deletion guard flagged ${del} unjustified removal${s(del)}`);
  const ground = result.grounding.length;
  if (ground) block.push(`Grounding guard found ${ground} unverified reference${s(ground)}`);
  if (result.regen) caution.push('Regen guard flagged a larger-than-expected rewrite');

  if (result.review) {
    const name = agentDisplayName('reviewer');
    if (result.review.verdict === 'needs_changes') block.push(`${name} requested changes`);
    else ready.push(`${name} approved`);
  }
  if (result.security) {
    const name = agentDisplayName('security');
    const n = result.security.findings.length;
    if (result.security.verdict === 'critical') block.push(`${name} flagged ${n} critical-tier finding${s(n)}`);
    else if (result.security.verdict === 'concerns') caution.push(`${name} raised ${n} low/medium concern${s(n)}`);
    else ready.push(`${name} clean`);
  }
  if (result.qa) {
    const name = agentDisplayName('qa');
    const n = result.qa.proposed_tests.length;
    if (result.qa.verdict === 'needs_tests') caution.push(`${name} proposed ${n} test${s(n)}`);
    else if (result.qa.verdict === 'good') ready.push(`${name} satisfied`);
  }
  if (acceptance) {
    const name = agentDisplayName('uat');
    const all = acceptance.step_results.length;
    const failed = acceptance.step_results.filter((r) => !r.success).length;
    if (acceptance.verdict === 'fail') block.push(`${name} failed (${failed}/${all} steps)`);
    else if (acceptance.verdict === 'pass') ready.push(`${name} pass (${all} steps)`);
    else if (['partial', 'timeout', 'never_connected'].includes(acceptance.verdict))
      caution.push(`${name} ${firstBlank(acceptance.verdict)}`);
  }

  if (block.length)
    return { tier: 'block', headline: "Don't apply yet — at least one agent blocked.", reasons: block.slice(0, 3) };
  if (caution.length)
    return { tier: 'caution', headline: 'Apply with care — soft signals to consider.', reasons: caution.slice(0, 3) };
  const headline = ready.length
    ? `Ready to apply — ${ready.length} agent${s(ready.length)} cleared.`
    : 'Ready to apply.';
  return { tier: 'ready', headline, reasons: ready.slice(0, 3) };
}
