// The commands that enter the plan loop with a framing of their own: "/fix", "/migrate" and "@web".
import { nanoid } from 'nanoid';
import type { Plan } from '../../agents/agentOutput';
import { parseWebCommand, renderWebResults, searchWeb } from '../../agents/webSearch';
import { buildWorkspaceContext } from '../../agents/workspaceContext';
import { createLogger } from '../../lib/logger';
import { planRequest, runStep } from '../loop';
import { errorMessage, statusCard } from '../runState';
import { agents, chat, workspaceRoot } from './common';

const log = createLogger('chat');

const FIX_DETAIL =
  'This is a /fix request — a targeted, focused, minimal-diff change. Do NOT expand scope. Edit only what was explicitly requested. ' +
  "If the goal mentions a specific file, edit that file. If it doesn't, infer from workspace context but make the smallest change that satisfies the request.";

export async function runFix(request: string): Promise<void> {
  if (!workspaceRoot()) {
    statusCard('⚠ Open a folder first — /fix needs a workspace to edit.', 'danger');
    return;
  }
  agents().resetStatus();
  let context = '';
  try {
    context = await buildWorkspaceContext(request);
  } catch (e) {
    log.warn('fix context build failed; implementer runs without it', e);
  }
  const plan: Plan = {
    id: nanoid(),
    goal: request,
    steps: [{ id: 'fix', title: 'Surgical fix', detail: `${FIX_DETAIL}\n\n${request}`, files: [] }],
    filesToTouch: [],
    assumptions: [],
    risks: [],
  };
  statusCard('/fix — running surgical edit (skips Security + QA)');
  await runStep(plan, plan.steps[0], { mode: 'fix', extraContext: context });
}

export const MIGRATION_FRAMING = [
  '[MIGRATION MODE] The following is a coordinated, codebase-wide refactor — not a surgical one-file edit. When you produce the plan:',
  '',
  '1. Be EXHAUSTIVE about file discovery. Use the workspace context to find every file the migration affects and list them all in `filesToTouch`. Typical migrations and what they touch:',
  '   - Framework upgrade (e.g. Pages Router to App Router): every route file, layouts, data-fetching helpers, config.',
  '   - Library swap (e.g. Moment to date-fns): every import site and every call of the old API.',
  '   - API style change (e.g. callbacks to async/await): every caller and callee along the chain.',
  '   - Test framework migration (e.g. Jest to Vitest): every test file, setup files, config and package scripts.',
  '   - Component pattern change (e.g. class components to function components): every component of that pattern and its tests.',
  '',
  '2. Decompose into multi-step plan. Give each step one cohesive group of files and order the steps by dependency (shared types and utilities first, their consumers after). The multi-step executor applies each step before the next one starts, so every step sees the changes of the steps before it.',
  '',
  '3. Include a final "verify" step: type-check, run tests, or both.',
  '',
  '4. Surface assumptions about the destination library/framework version explicitly. When the target comes in several flavours, name the one you chose.',
  '',
  "User's migration request follows:",
  '---',
  '',
].join('\n');

export const MIGRATE_USAGE =
  'usage: /migrate <what to change codebase-wide> — e.g. "/migrate Pages Router to App Router" or "/migrate Class components to Function components". ' +
  'Reuses the /plan pipeline with migration-aware framing so the planner is exhaustive about file discovery.';

export async function runMigration(text: string): Promise<void> {
  if (!text) {
    statusCard(MIGRATE_USAGE);
    return;
  }
  if (!workspaceRoot()) {
    statusCard('Open a folder first — /migrate scans the whole codebase.', 'danger');
    return;
  }
  statusCard(
    `Migration mode — planning a codebase-wide change: "${text}". The planner will be exhaustive about file discovery; expect a multi-step plan.`,
  );
  await planRequest(MIGRATION_FRAMING + text);
}

export const WEB_USAGE = 'usage: @web <query>   OR   @web <query>; <what to do with the results>';

export async function runWebRequest(typed: string): Promise<void> {
  const parsed = parseWebCommand(typed);
  if (!parsed) return;
  const { query, cleanText } = parsed;
  if (!query) {
    statusCard(WEB_USAGE);
    return;
  }
  const searching = statusCard(`Searching the web for: "${query}"…`);
  let hits;
  try {
    hits = await searchWeb(query);
  } catch (e) {
    chat().removeMessage(searching);
    statusCard(`Web search failed: ${errorMessage(e)}. Re-ask without @web, or try again in a moment.`, 'danger');
    return;
  }
  chat().removeMessage(searching);
  if (!hits.length) {
    statusCard(`No results for "${query}". The planner will proceed without web context.`, 'warn');
  } else {
    const listed = hits
      .map((h, i) => `${i + 1}. ${h.title}\n   ${h.url}${h.snippet ? `\n   ${h.snippet}` : ''}`)
      .join('\n\n');
    statusCard(`Web results for "${query}" (${hits.length}):\n\n${listed}`, 'ok');
  }
  // The section ends with its own blank line; exactly one empty line goes before the request.
  await planRequest(`${renderWebResults(query, hits).replace(/\n+$/, '')}\n\n## User request\n\n${cleanText || typed}`);
}
