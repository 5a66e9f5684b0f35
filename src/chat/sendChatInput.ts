// The chat input's dispatch: slash commands start their flows, "@web" searches before planning,
// anything else is plain chat. The first rule that matches wins.
import { parseWebCommand } from '../agents/webSearch';
import { planRequest } from './loop';
import { runAudit, runExplain } from './flows/agentAnswers';
import { runPlainChat } from './flows/plainChat';
import { runFix, runMigration, runWebRequest } from './flows/planFlows';
import {
  REMEMBER_USAGE,
  SCOPE_USAGE,
  UAT_USAGE,
  openBrainstorm,
  openGenesis,
  runAnalyze,
  runManualUat,
  runRemember,
  runScope,
  runStandards,
} from './flows/projectCommands';
import { shortcutLabel } from '../ui/keys';
import { statusCard } from './runState';
import { useChatStore } from './useChatStore';

export const PLAN_USAGE = 'usage: /plan <what you want changed>';
export const AUDIT_USAGE = 'usage: /audit <what to audit> — runs a read-only audit + reviewer verification';
export const FIX_USAGE = `usage: /fix <what to change> — surgical edit (no Security/QA pass, no multi-step). For features use /plan; for in-editor selection edits use the Composer (${shortcutLabel('K')}).`;

type Flow = (rest: string) => unknown;

/** "/word rest" and "/word" alone, each with its own flow; the word must end at a blank or the text's end. */
const COMMANDS: [word: string, withText: Flow, alone: Flow][] = [
  ['/plan', planRequest, () => statusCard(PLAN_USAGE)],
  ['/migrate', runMigration, () => runMigration('')],
  ['/audit', runAudit, () => statusCard(AUDIT_USAGE)],
  ['/explain', runExplain, () => runExplain('')],
  ['/fix', runFix, () => statusCard(FIX_USAGE)],
  ['/uat', runManualUat, () => statusCard(UAT_USAGE)],
];

function dispatch(text: string): unknown {
  if (parseWebCommand(text)) return runWebRequest(text);
  for (const [word, withText, alone] of COMMANDS) {
    if (text === word) return alone('');
    if (text.startsWith(`${word} `)) return withText(text.slice(word.length + 1).trim());
  }
  if (text === '/brainstorm') return openBrainstorm(false);
  if (text === '/genesis') return openGenesis(false);
  if (text.startsWith('/genesis')) return openGenesis(true);
  if (text.startsWith('/brainstorm')) return openBrainstorm(true);
  if (text === '/standards') return runStandards();
  if (text === '/remember') return statusCard(REMEMBER_USAGE);
  if (text.startsWith('/remember ')) return runRemember(text.slice('/remember '.length));
  if (text === '/scope') return statusCard(SCOPE_USAGE);
  if (text.startsWith('/scope ')) return runScope(text.slice('/scope '.length));
  if (text === '/analyze') return runAnalyze();
  return runPlainChat(text);
}

/**
 * Sends the input's text. `clearInput` runs at once when the text is taken; the promise settles when
 * the flow it started has finished. Resolves false when nothing was sent (blank, or an answer
 * still streaming), so the input keeps its text.
 */
export async function sendChatInput(input: string, clearInput: () => void = () => {}): Promise<boolean> {
  const text = input.trim();
  if (!text || useChatStore.getState().streaming) return false;
  clearInput();
  useChatStore.getState().appendUser(text);
  await dispatch(text);
  return true;
}

/** Which prompt-coach mode fits what the user is typing. */
export function coachMode(text: string): 'fix' | 'audit' | 'uat' | 'plan' {
  const t = text.trimStart();
  if (t.startsWith('/fix')) return 'fix';
  if (t.startsWith('/audit')) return 'audit';
  if (t.startsWith('/uat')) return 'uat';
  return 'plan';
}
