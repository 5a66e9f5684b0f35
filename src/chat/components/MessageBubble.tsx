import { clsx } from 'clsx';
import { memo } from 'react';
// eslint-disable-next-line import-x/no-restricted-paths -- the agent status dot is a shared control, kept beside the agents view until it moves to src/ui
import { AgentStatusIndicator } from '../../agentsView/AgentStatusIndicator';
import { CutText } from '../../ui/CutText';
import { BrainIcon, CodeIcon, SparklesIcon } from '../../ui/Icon';
import type { ChatMessage } from '../chatTypes';
import { currentThinkingPhase, useChatStore } from '../useChatStore';
import { asText } from './cardData';

const PHASE_PHRASE = {
  thinking: 'Thinking…',
  researching: 'Researching the codebase…',
  drafting: 'Drafting the response…',
} as const;

export function providerLabel(provider: unknown): string {
  return provider === 'anthropic' ? 'Plan' : provider === 'openai' ? 'Execute' : 'AI';
}

function ProviderIcon({ provider }: { provider: unknown }) {
  if (provider === 'anthropic') return <BrainIcon size={12} className="text-accent-claude" />;
  if (provider === 'openai') return <CodeIcon size={12} className="text-accent-openai" />;
  return <SparklesIcon size={12} className="text-accent" />;
}

/** Subscribes to the whole chat state, whose every buffer tick is a new object, so the phrase follows the elapsed time. */
function ThinkingPhrase({ agent }: { agent: string | undefined }) {
  useChatStore((s) => s);
  return <AgentStatusIndicator agent={agent} size="md" phrases={[PHASE_PHRASE[currentThinkingPhase()]]} />;
}

// Memoised: while one answer streams, the other messages keep their objects and are not rendered again.
export const MessageBubble = memo(function MessageBubble({ message }: { message: ChatMessage }) {
  const content = asText(message.content);
  const thinking = message.phase === 'thinking';
  const user = message.role === 'user';
  if (!user && content === '' && !thinking) return null;
  return (
    <div
      className={clsx('flex', user ? 'justify-end' : 'justify-start')}
      data-testid={user ? 'user-message' : 'assistant-message'}
    >
      <div
        className={clsx(
          'flex max-w-full flex-col gap-1 text-[13px]',
          user ? 'max-w-[85%] rounded-lg bg-bg-3 px-3 py-2' : 'w-full',
        )}
      >
        {!user && message.provider && (
          <div className="flex items-center gap-1 text-[11px] text-ink-2">
            <ProviderIcon provider={message.provider} />
            <span>{providerLabel(message.provider)}</span>
          </div>
        )}
        {thinking ? (
          <ThinkingPhrase agent={asText(message.streamingAgent) || undefined} />
        ) : (
          <CutText
            text={content || '…'}
            // The store only ever appends to a message.
            onlyGrows
            testId="message-text"
            cutTestId="message-cut"
            // An answer fills the bubble's width, so its text need not be measured for a width
            // of its own: with overflow-wrap:anywhere that measure reads the whole text again at
            // every change. A user's bubble fits its text, which must be measured.
            className={clsx('whitespace-pre-wrap [overflow-wrap:anywhere]', !user && '[contain:inline-size]')}
          />
        )}
      </div>
    </div>
  );
});
