// Plain chat: the chosen provider answers with the workspace context attached, streaming visibly.
import { withProjectMemory } from '../../agents/prompts';
import { buildWorkspaceContext } from '../../agents/workspaceContext';
import { handleStreamError } from '../../ai/providerErrors';
import { providerRegistry } from '../../ai/providerRegistry';
import { defaultModels, routeChatProvider } from '../../ai/routing';
import type { ProviderAdapter, ProviderMessage } from '../../ai/types';
import { RunStopped, isAbortedEvent, passStop } from '../../ai/stop';
import { createLogger } from '../../lib/logger';
import { shortcutLabel } from '../../ui/keys';
import { nanoid } from 'nanoid';
import type { ChatMessage } from '../chatTypes';
import { errorMessage, streamText, withRun } from '../runState';
import { chat, memoryText, workspaceRoot } from './common';

const log = createLogger('chat');

export const CHAT_SYSTEM_PROMPT = [
  "You are Velmar, an AI coding assistant embedded inside the user's IDE.",
  'When the user has an open workspace, a "Workspace context" section will be appended to their message — open tabs, active file, semantically-relevant files, and project structure. Treat it as ground truth about the codebase. Do NOT ask the user to paste files or share a repo link; the context block is your view of the project.',
  "When no workspace context is attached (no folder open, or context build failed), say so plainly and offer to help once they open one — don't pretend you can see code you can't.",
  `Be concise. Reference files by relative path when discussing them. If the user asks for a code change, explain what you'd do but don't produce a patch — point them to /plan or the Composer (${shortcutLabel('K')}) for actual edits.`,
].join('\n\n');

const NO_PROVIDER_HINT = 'Add an Anthropic or OpenAI key in Settings → API Keys to start chatting.';

/**
 * The conversation as the provider sees it. Cards and other empty assistant messages stay out:
 * the Anthropic API refuses a message with empty content.
 */
export function chatHistory(messages: readonly ChatMessage[]): ProviderMessage[] {
  // A search, not a trim: trimming may copy a long message whole, in the step that sends it.
  return messages
    .filter((m) => !m.card && typeof m.content === 'string' && /\S/.test(m.content))
    .map((m) => ({ id: m.id, role: m.role, content: m.content }));
}

export async function runPlainChat(text: string): Promise<void> {
  const all = chat().messages;
  const last = all[all.length - 1];
  // The dispatcher has already shown the user's message; the history is what came before it.
  const earlier = chatHistory(last?.role === 'user' && last.content === text ? all.slice(0, -1) : all);

  let provider: ProviderAdapter;
  try {
    provider = routeChatProvider(providerRegistry, chat().mode, [
      ...earlier,
      { id: nanoid(), role: 'user', content: text },
    ]).provider;
  } catch (e) {
    chat().beginAssistant('anthropic', '—');
    streamText(`⚠ ${errorMessage(e)}\n\n${NO_PROVIDER_HINT}`);
    chat().endAssistant();
    return;
  }

  const model = defaultModels[provider.id];
  chat().beginAssistant(provider.id, model);
  await withRun(async (run) => {
    let context = '';
    if (workspaceRoot()) {
      try {
        context = await buildWorkspaceContext(text);
      } catch (e) {
        log.warn('chat context build failed; sending without it', e);
      }
    }
    const turn = context ? `${text}\n\n---\nWorkspace context (auto-attached by Velmar):\n\n${context}` : text;
    const events = provider.stream({
      system: withProjectMemory(CHAT_SYSTEM_PROMPT, memoryText()),
      messages: [...earlier, { id: nanoid(), role: 'user', content: turn }],
      model,
      signal: run.signal,
    });
    try {
      for await (const event of events) {
        if (event.kind === 'text') {
          if (event.text) streamText(event.text);
        } else if (event.kind === 'error') {
          if (isAbortedEvent(event)) throw new RunStopped();
          if (handleStreamError(event).inlineInChat) streamText(`\n\n⚠ ${event.error}`);
        }
      }
    } catch (e) {
      passStop(e, run.signal);
      streamText(`\n\n⚠ ${errorMessage(e)}`);
    }
    chat().endAssistant();
  }, undefined);
}
