import { clsx } from 'clsx';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { PromptCoach } from '../agents/PromptCoach';
import { SendIcon, SparklesIcon } from '../ui/Icon';
import { hasCommandKey, shortcutLabel } from '../ui/keys';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { chatCardHandlers } from './cardHandlers';
import type { ChatMode } from './chatTypes';
import { startChatPanel } from './chatStartup';
import { MessageList } from './components/MessageList';
import { runAnalyze } from './flows/projectCommands';
import { stopCurrentRun } from './runState';
import { coachMode, sendChatInput } from './sendChatInput';
import { useChatStore } from './useChatStore';
import { useShownMessages } from './useShownMessages';

export const CHAT_MODES: readonly { mode: ChatMode; label: string }[] = [
  { mode: 'auto', label: 'Auto' },
  { mode: 'anthropic', label: 'Claude' },
  { mode: 'openai', label: 'GPT' },
];

export function ProviderModeToggle() {
  const mode = useChatStore((s) => s.mode);
  const setMode = useChatStore((s) => s.setMode);
  return (
    <div className="flex overflow-hidden rounded border border-edge" role="group" aria-label="Chat provider">
      {CHAT_MODES.map((m) => (
        <button
          key={m.mode}
          type="button"
          aria-pressed={mode === m.mode}
          onClick={() => setMode(m.mode)}
          className={clsx(
            'px-1.5 py-0.5 text-[11px]',
            mode === m.mode ? 'bg-accent text-white' : 'text-ink-1 hover:bg-bg-3',
          )}
        >
          {m.label}
        </button>
      ))}
    </div>
  );
}

function StreamingDots() {
  return (
    <span aria-label="streaming" role="status" className="inline-flex items-center gap-1">
      {[0, 160, 320].map((delay) => (
        <span
          key={delay}
          className="dot-pulse inline-block h-1.5 w-1.5 rounded-full bg-accent"
          style={{ animationDelay: `${delay}ms` }}
        />
      ))}
    </span>
  );
}

export function ChatPanel() {
  const messages = useShownMessages();
  const streaming = useChatStore((s) => s.streaming);
  const pendingDraft = useChatStore((s) => s.pendingDraft);
  const root = useWorkspaceStore((s) => s.root);
  const [input, setInput] = useState('');
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => startChatPanel(), []);

  useEffect(() => {
    if (pendingDraft === null) return;
    const draft = useChatStore.getState().consumePendingDraft();
    if (draft === null) return;
    setInput(draft);
    // Taking the draft empties it and re-runs this effect, so the frame must outlive that run.
    requestAnimationFrame(() => {
      const el = area.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    });
  }, [pendingDraft]);

  const send = () => void sendChatInput(input, () => setInput(''));
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && hasCommandKey(e)) {
      e.preventDefault();
      send();
    }
  };
  const sendKey = shortcutLabel('↩');

  return (
    // Sized by the frame, so it can contain its layout: a streamed token then repaints this panel
    // only, not the whole window.
    <div className="flex h-full min-h-0 flex-col bg-bg-1 [contain:size_layout]" data-testid="chat-panel">
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-edge bg-bg-chrome px-3">
        <span className="text-xs font-semibold text-ink-0">AI</span>
        <div className="flex-1" />
        <button
          type="button"
          disabled={!root}
          title={root ? 'Re-run the project analyzer (same as typing /analyze)' : 'Open a folder first to analyze'}
          onClick={() => runAnalyze()}
          className="flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] text-ink-1 hover:bg-bg-3 disabled:opacity-40 disabled:hover:bg-transparent"
        >
          <SparklesIcon size={12} />
          Analyze
        </button>
        <ProviderModeToggle />
      </div>
      <MessageList messages={messages} handlers={chatCardHandlers} />
      <div className="shrink-0 border-t border-edge p-2">
        <textarea
          ref={area}
          rows={3}
          aria-label="Chat input"
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder={`Ask anything · /plan · /migrate · /fix · /audit · /explain · @web · ${sendKey} to send`}
          className="w-full resize-none rounded border border-edge bg-bg-inset px-2 py-1.5 text-[13px] text-ink-0 outline-none placeholder:text-ink-2 focus:border-accent"
        />
        <PromptCoach prompt={input} mode={coachMode(input)} onApplyHint={(next) => setInput(next)} />
        <div className="mt-1.5 flex items-center justify-between text-[11px] text-ink-2">
          {streaming ? <StreamingDots /> : <span>ready</span>}
          {streaming ? (
            <button
              type="button"
              onClick={() => stopCurrentRun()}
              className="rounded border border-edge bg-bg-2 px-2 py-0.5 text-ink-0 hover:bg-bg-3"
            >
              Stop
            </button>
          ) : (
            <button
              type="button"
              aria-label="Send"
              title={`Send (${sendKey})`}
              disabled={input.trim() === ''}
              onClick={send}
              className="rounded bg-accent p-1 text-white hover:bg-accent/90 disabled:opacity-40"
            >
              <SendIcon size={14} />
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
