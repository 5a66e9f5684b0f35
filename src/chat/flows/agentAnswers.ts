// "/audit" and "/explain": read-only answers about the workspace, written by the auditor (checked
// by a verifier) and by the explainer.
import { auditFoundNothing } from '../../agents/agentOutput';
import { runAuditVerifier, runAuditor, runExplainer } from '../../agents/roleCalls';
import { buildWorkspaceContext } from '../../agents/workspaceContext';
import { defaultModels } from '../../ai/routing';
import { passStop } from '../../ai/stop';
import { createLogger } from '../../lib/logger';
import { errorMessage, statusCard, streamText, withRun } from '../runState';
import { agents, chat, memoryText, setStage, workspaceRoot } from './common';

const log = createLogger('chat');

async function contextOr(goal: string, failure: string): Promise<string> {
  try {
    return await buildWorkspaceContext(goal);
  } catch (e) {
    log.warn(failure, e);
    return '';
  }
}

export async function runAudit(text: string): Promise<void> {
  if (!workspaceRoot()) {
    statusCard('⚠ Open a folder first — the auditor needs a workspace.', 'danger');
    return;
  }
  agents().resetStatus();
  setStage('planning');
  agents().setStatus('planner', 'streaming');
  chat().beginAssistant('anthropic', defaultModels.anthropic, 'auditor');
  await withRun(async (run) => {
    const context = await contextOr(text, 'audit context build failed; auditor runs without it');
    streamText('## Audit findings\n\n');
    let findings: string;
    try {
      findings = await runAuditor(text, memoryText(), context, streamText, run.signal);
    } catch (e) {
      passStop(e, run.signal);
      streamText(`\n\n⚠ auditor failed: ${errorMessage(e)}`);
      chat().endAssistant();
      agents().setStatus('planner', 'error');
      setStage('error');
      return;
    }
    agents().setStatus('planner', 'done');
    if (auditFoundNothing(findings)) {
      streamText('\n\n---\n\n_Skipping verification — auditor found nothing to verify._');
      chat().endAssistant();
      setStage('idle');
      return;
    }
    agents().setStatus('reviewer', 'streaming');
    streamText('\n\n---\n\n## Verification (Reviewer re-reads the code)\n\n');
    try {
      await runAuditVerifier(text, findings, memoryText(), context, streamText, run.signal);
      agents().setStatus('reviewer', 'done');
    } catch (e) {
      passStop(e, run.signal);
      streamText(
        `\n\n⚠ verifier failed: ${errorMessage(e)}\n\n_The audit findings above are unverified — treat them with extra skepticism._`,
      );
      agents().setStatus('reviewer', 'error');
    }
    chat().endAssistant();
    setStage('idle');
  }, undefined);
}

const TOUR_GOAL = 'overview of this project: stack, architecture, entry points, conventions';

export async function runExplain(question: string): Promise<void> {
  if (!workspaceRoot()) {
    statusCard('⚠ Open a folder first — /explain reads from a workspace.', 'danger');
    return;
  }
  agents().resetStatus();
  setStage('planning');
  agents().setStatus('planner', 'streaming');
  chat().beginAssistant('anthropic', defaultModels.anthropic, 'explainer');
  await withRun(async (run) => {
    const context = await contextOr(question || TOUR_GOAL, 'explain context build failed; explainer runs without it');
    streamText(question ? '## Answer\n\n' : '## Codebase tour\n\n');
    try {
      await runExplainer(question, memoryText(), context, streamText, run.signal);
      agents().setStatus('planner', 'done');
    } catch (e) {
      passStop(e, run.signal);
      streamText(`\n\n⚠ explainer failed: ${errorMessage(e)}`);
      agents().setStatus('planner', 'error');
    }
    chat().endAssistant();
    setStage('idle');
  }, undefined);
}
