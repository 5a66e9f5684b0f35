import { useEffect, useRef } from 'react';
import { PromptCoach } from '../agents/PromptCoach';
import { hasCommandKey, shiftShortcutLabel, shortcutLabel } from '../ui/keys';
import { onComposerPaste } from './pasteImages';
import { RunModelOverrides } from './RunModelOverrides';
import { useComposerStore, type ComposerAttachment } from './useComposerStore';

/** Whether a run may start: a request with something in it, or at least one image. */
export function canRun(intent: string, attachments: readonly ComposerAttachment[]): boolean {
  return intent.trim() !== '' || attachments.length > 0;
}

function AttachmentChip({ attachment }: { attachment: ComposerAttachment }) {
  const remove = useComposerStore((s) => s.removeAttachment);
  const kb = Math.round((attachment.base64.length * 0.75) / 1024);
  return (
    <div
      data-testid="composer-attachment"
      className="flex items-center gap-2 rounded border border-edge bg-bg-2 py-1 pl-1 pr-2 text-xs"
    >
      <img
        src={`data:${attachment.mediaType};base64,${attachment.base64}`}
        alt=""
        width={40}
        height={40}
        className="h-10 w-10 rounded object-cover"
      />
      <span className="max-w-[10rem] truncate text-ink-1">{attachment.name || 'pasted image'}</span>
      <span className="text-ink-2">{kb} KB</span>
      <button
        type="button"
        title="Remove image"
        onClick={() => remove(attachment.id)}
        className="text-ink-2 hover:text-danger"
      >
        ✕
      </button>
    </div>
  );
}

export function ComposerInputView({ onRun }: { onRun: (fullReview: boolean) => void }) {
  const intent = useComposerStore((s) => s.intent);
  const attachments = useComposerStore((s) => s.attachments);
  const setIntent = useComposerStore((s) => s.setIntent);
  const field = useRef<HTMLTextAreaElement>(null);
  const runnable = canRun(intent, attachments);
  const run = shortcutLabel('↩');
  const fast = shiftShortcutLabel('↩');

  useEffect(() => field.current?.focus(), []);

  const placeholder = attachments.length
    ? `Describe what to do with the image(s) — or just ${run} to "build this UI"`
    : `What should the agent change? Paste an image to build from a screenshot. (${run} run · ${fast} fast mode)`;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto p-4">
      {attachments.length > 0 && (
        <div className="flex flex-wrap gap-2">
          {attachments.map((a) => (
            <AttachmentChip key={a.id} attachment={a} />
          ))}
        </div>
      )}
      <div>
        <textarea
          ref={field}
          aria-label="Composer request"
          rows={3}
          value={intent}
          placeholder={placeholder}
          spellCheck={false}
          onChange={(e) => setIntent(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            if (hasCommandKey(e)) {
              e.preventDefault();
              e.stopPropagation();
              if (runnable) onRun(true);
            } else if (e.shiftKey && !e.altKey) {
              e.preventDefault();
              if (runnable) onRun(false);
            }
          }}
          onPaste={(e) => onComposerPaste(e)}
          className="w-full resize-none rounded border border-edge bg-bg-inset px-3 py-2 text-sm text-ink-0 outline-none placeholder:text-ink-2/70 focus:border-accent"
        />
        <PromptCoach prompt={intent} mode="composer" onApplyHint={(next) => setIntent(next)} />
      </div>
      <RunModelOverrides />
      <div className="mt-auto flex items-center gap-2 border-t border-edge pt-3">
        <span className="flex-1 text-[11px] text-ink-2">{`All 5 agents review every change · ${fast} for fast mode (Plan + Implement only)`}</span>
        <button
          type="button"
          disabled={!runnable}
          onClick={() => onRun(false)}
          className="rounded border border-edge px-3 py-1.5 text-xs text-ink-1 hover:bg-bg-2 disabled:cursor-not-allowed disabled:opacity-40"
        >
          {`Fast mode ${fast}`}
        </button>
        <button
          type="button"
          disabled={!runnable}
          onClick={() => onRun(true)}
          className="rounded bg-accent px-3 py-1.5 text-xs font-medium text-white hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-40"
        >
          Run {run}
        </button>
      </div>
    </div>
  );
}
