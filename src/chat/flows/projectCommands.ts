// The commands served by the workspace's knowledge and by other features: standards, memory,
// scope, the project analyzer, acceptance runs, Brainstorm and Genesis. A feature that is not
// installed answers with a notice instead of doing nothing.
import { buildStyleContext } from '../../knowledge/styleContext';
import { useMemoryStore } from '../../knowledge/useMemoryStore';
import { featureActions, featureStores } from '../../workbench/features';
import type { UatRunResult, UatStory } from '../chatTypes';
import { errorMessage, statusCard } from '../runState';
import { chat, workspaceRoot } from './common';

export const notInstalled = (command: string) =>
  `${command} is not available in this build — the feature that serves it is not installed.`;

export const STANDARDS_PATH = '.velmar/standards.md';

export async function runStandards(): Promise<void> {
  const ensure = featureActions.ensureStandardsFile;
  if (!ensure) {
    statusCard(notInstalled('/standards'), 'danger');
    return;
  }
  try {
    const result = await ensure();
    if (result.kind === 'created') {
      statusCard(
        `Created starter ${STANDARDS_PATH} and opened it for editing. Replace the example rules with your team's actual conventions — ` +
          'every agent reads this file on every run, so changes take effect immediately.',
        'ok',
      );
    } else if (result.kind === 'exists') {
      statusCard(`Opened ${STANDARDS_PATH}. Every agent already follows these conventions.`);
      try {
        const style = await buildStyleContext('implementer');
        if (style.includes('### Codebase Baseline') && style.includes('### Team Standards')) {
          statusCard(
            'Standards override active — when Codebase Baseline (auto-learned) and Team Standards disagree on a dimension, agents follow Team Standards.',
          );
        }
      } catch {
        // Only an extra notice depends on it.
      }
    } else {
      statusCard(`Couldn't open standards file: ${result.reason ?? ''}`, 'danger');
    }
  } catch (e) {
    statusCard(`Standards command failed: ${errorMessage(e)}`, 'danger');
  }
}

export const REMEMBER_USAGE = 'usage: /remember <fact to add to project memory>';

export async function runRemember(rest: string): Promise<void> {
  const fact = rest.trim();
  if (!fact) {
    statusCard(REMEMBER_USAGE);
    return;
  }
  if (!workspaceRoot()) {
    statusCard('⚠ open a folder first — memory lives in .velmar/MEMORY.md', 'danger');
    return;
  }
  try {
    await useMemoryStore.getState().append(fact);
    statusCard(`remembered: "${fact}"`, 'ok');
  } catch (e) {
    statusCard(`could not save memory: ${errorMessage(e)}`, 'danger');
  }
}

export const SCOPE_KINDS = [
  'local-only',
  'single-user',
  'prototype',
  'side-project',
  'production',
  'saas',
  'library',
] as const;
export const SCOPE_USAGE = `usage: /scope <kind> — one of: ${SCOPE_KINDS.join(', ')}`;

export async function runScope(rest: string): Promise<void> {
  const kind = rest.trim().toLowerCase();
  if (!(SCOPE_KINDS as readonly string[]).includes(kind)) {
    statusCard(SCOPE_USAGE);
    return;
  }
  if (!workspaceRoot()) {
    statusCard('⚠ open a folder first — scope lives in .velmar/MEMORY.md', 'danger');
    return;
  }
  try {
    await useMemoryStore
      .getState()
      .append(
        `Project scope: ${kind}. The Security agent should calibrate findings against this scope (see SECURITY_SYSTEM scope-calibration rules).`,
      );
    statusCard(`Project scope set to "${kind}". Security agent will calibrate accordingly.`, 'ok');
  } catch (e) {
    statusCard(`could not save scope: ${errorMessage(e)}`, 'danger');
  }
}

export function runAnalyze(): void {
  const root = workspaceRoot();
  if (!root) {
    statusCard('open a folder first — /analyze runs against the current workspace', 'danger');
    return;
  }
  const firstSteps = featureActions.runFirstSteps;
  if (!firstSteps) {
    statusCard(notInstalled('/analyze'), 'danger');
    return;
  }
  // Not awaited: the first-steps flow posts its own progress and result cards.
  void Promise.resolve()
    .then(() => firstSteps(root, { force: true }))
    .catch(() => undefined);
}

export function openBrainstorm(withArguments: boolean): void {
  if (!featureActions.openBrainstorm) {
    statusCard(notInstalled('/brainstorm'), 'danger');
    return;
  }
  featureActions.openBrainstorm();
  statusCard(
    withArguments
      ? '/brainstorm takes no arguments — the modal will walk you through the questions. Opened it for you.'
      : 'Opened Brainstorm. Answer ten questions and Velmar writes a Blueprint that every later /plan and /fix reads as context.',
  );
}

export function openGenesis(withArguments: boolean): void {
  if (!featureActions.openGenesis) {
    statusCard(notInstalled('/genesis'), 'danger');
    return;
  }
  featureActions.openGenesis();
  statusCard(
    withArguments
      ? '/genesis takes no chat arguments — the modal accepts your master prompt. Opened it for you.'
      : 'Opened Genesis. Paste your master prompt — 9 agents will review it in 3 stages and produce .velmar/genesis.md + backlog.json + blueprint.md. Takes 3-5 min.',
  );
}

export const UAT_USAGE =
  'usage: /uat <what to verify> — runs a smoke check against the live preview. v0.9.6 generates a generic "page renders, no console errors" story; future versions derive specific steps from the description.';

const SMOKE_STEPS = [
  { kind: 'clear_state' },
  { kind: 'navigate', url: '/' },
  { kind: 'wait_for', selector: 'body', timeout_ms: 10_000 },
  { kind: 'screenshot' },
];

export async function runManualUat(text: string): Promise<void> {
  const devUrl = featureStores.preview?.getState().url || null;
  if (!devUrl) {
    statusCard('⚠ No dev server running. Start your project in the Preview panel first, then re-run /uat.', 'danger');
    return;
  }
  const { buildManualStory, runUatStory } = featureActions;
  if (!buildManualStory || !runUatStory) {
    statusCard(`UAT runner failed: ${notInstalled('/uat')}`, 'danger');
    return;
  }
  const story: UatStory = {
    ...buildManualStory(text, text),
    steps: SMOKE_STEPS.map((s) => ({ ...s })),
    tags: ['manual', '/uat'],
  };
  const cardId = chat().appendCard({ kind: 'uat', data: { story, result: null } });
  statusCard(`running UAT · ${text}`);
  try {
    const result = (await runUatStory({ story, devUrl })) as UatRunResult;
    chat().updateCardData(cardId, { story, result });
  } catch (e) {
    statusCard(`UAT runner failed: ${errorMessage(e)}`, 'danger');
  }
}
