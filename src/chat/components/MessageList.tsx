import { useLayoutEffect, useRef } from 'react';
import type { ChatMessage } from '../chatTypes';
import { CardView } from './CardView';
import type { ChatCardHandlers as CardHandlers } from '../cardHandlers';
import { MessageBubble } from './MessageBubble';
import { PanelBoundary } from '../../ui/PanelBoundary';

export function MessageList({ messages, handlers }: { messages: readonly ChatMessage[]; handlers: CardHandlers }) {
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages]);
  return (
    <div ref={scroller} className="min-h-0 flex-1 select-text overflow-y-auto px-3 py-3" data-testid="message-list">
      {messages.length === 0 ? (
        <div className="flex h-full flex-col items-center justify-center gap-1 text-center text-xs text-ink-2">
          <div className="text-sm font-medium text-ink-1">Auto Mode</div>
          <div>Plan reviews &amp; reasons · Execute writes the code</div>
          <div>
            Try <code className="rounded bg-bg-inset px-1 font-mono">/plan &lt;goal&gt;</code> to run the orchestrator.
          </div>
        </div>
      ) : (
        <div className="flex flex-col gap-2.5">
          {messages.map((m) => (
            <PanelBoundary key={m.id} name={m.card ? 'This card' : 'This message'}>
              {m.card ? <CardView message={m} handlers={handlers} /> : <MessageBubble message={m} />}
            </PanelBoundary>
          ))}
        </div>
      )}
    </div>
  );
}
