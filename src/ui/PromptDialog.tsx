import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { usePromptStore } from './usePromptStore';

export function PromptDialog() {
  const prompt = usePromptStore((s) => s.prompt);
  const resolvePrompt = usePromptStore((s) => s.resolvePrompt);
  const [text, setText] = useState('');
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!prompt.open) return;
    setText(prompt.initial);
    // After the new text has rendered, so the selection covers all of it.
    requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.select();
    });
  }, [prompt.open, prompt.initial]);

  if (!prompt.open) return null;
  return createPortal(
    <div
      data-testid="prompt-backdrop"
      className="fixed inset-0 z-[100] flex items-center justify-center bg-black/40 backdrop-blur-sm"
      onMouseDown={(e) => {
        // Only a press that starts on the backdrop itself cancels.
        if (e.target === e.currentTarget) resolvePrompt(null);
      }}
    >
      <div role="dialog" aria-label={prompt.title} className="w-96 rounded-lg border border-edge bg-bg-1 p-4 shadow-lg">
        <div className="mb-2 text-sm text-ink-0">{prompt.title}</div>
        <input
          ref={input}
          type="text"
          value={text}
          placeholder={prompt.placeholder}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              resolvePrompt(text);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              resolvePrompt(null);
            }
          }}
          className="w-full rounded border border-edge bg-bg-inset px-2 py-1.5 text-sm text-ink-0 outline-none focus:border-accent"
        />
        <div className="mt-3 flex justify-end gap-2">
          <button
            type="button"
            className="rounded bg-bg-3 px-3 py-1 text-xs text-ink-0"
            onClick={() => resolvePrompt(null)}
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={text.trim() === ''}
            className="rounded bg-accent px-3 py-1 text-xs font-semibold text-white disabled:opacity-50"
            onClick={() => resolvePrompt(text)}
          >
            OK
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
