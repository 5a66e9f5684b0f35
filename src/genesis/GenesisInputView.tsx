import { useEffect, useRef } from 'react';
import { BACKLOG_PATH, BLUEPRINT_PATH, GENESIS_PATH } from './roles';
import { masterPromptReady, useGenesisStore } from './useGenesisStore';

const WORDS_PER_MINUTE = 250;

export function promptWordCount(text: string): number {
  return text.trim().split(/\s+/).filter(Boolean).length;
}

export function wordCounterLabel(text: string): string {
  const n = promptWordCount(text);
  if (n === 0) return 'Empty';
  return `${n} ${n === 1 ? 'word' : 'words'} · ~${Math.ceil(n / WORDS_PER_MINUTE)}-min read for the agents`;
}

const Code = ({ children }: { children: string }) => (
  <code className="rounded bg-bg-3 px-1 font-mono text-[11px] text-ink-0">{children}</code>
);

export function GenesisInputView() {
  const masterPrompt = useGenesisStore((s) => s.masterPrompt);
  const setMasterPrompt = useGenesisStore((s) => s.setMasterPrompt);
  const startPipeline = useGenesisStore((s) => s.startPipeline);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);
  const ready = masterPromptReady(masterPrompt);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 p-4 text-sm">
      <p className="text-xs leading-relaxed text-ink-1">
        Paste your master start prompt — the distilled vision you've iterated on with Claude / ChatGPT / paper. Nine
        specialist agents will review it from their lens (Planner, Implementer, Reviewer, Security, QA, Auditor,
        Verifier, Debugger, Explainer) and produce an architectural foundation: <Code>{GENESIS_PATH}</Code> +{' '}
        <Code>{BACKLOG_PATH}</Code> + a Brainstorm-compatible <Code>{BLUEPRINT_PATH}</Code>.
      </p>
      <textarea
        ref={area}
        aria-label="Master prompt"
        value={masterPrompt}
        onChange={(e) => setMasterPrompt(e.target.value)}
        placeholder="Paste your master prompt here. The more detail, the better the agents can reason — typical good prompts are 300-1500 words: app vision, who uses it, what makes it different, constraints, anything you've already decided…"
        className="min-h-0 flex-1 resize-none rounded border border-edge bg-bg-inset p-3 font-mono text-xs text-ink-0 outline-none placeholder:text-ink-2 focus:border-accent"
      />
      <div className="flex items-center gap-3">
        <span data-testid="genesis-word-count" className="text-xs text-ink-2">
          {wordCounterLabel(masterPrompt)}
        </span>
        <span className="flex-1" />
        {!ready && masterPrompt.trim() !== '' && (
          <span className="text-xs text-warn">Need at least 200 characters to run</span>
        )}
        <button
          type="button"
          disabled={!ready}
          onClick={startPipeline}
          className="rounded bg-accent px-3 py-1.5 text-xs font-medium text-white hover:opacity-90 disabled:cursor-not-allowed disabled:opacity-40"
        >
          Start Genesis pipeline →
        </button>
      </div>
      <p className="border-t border-edge pt-2 text-[11px] text-ink-2">
        Genesis runs 9 LLM calls in 3 stages — expect 3–5 minutes wall-clock. Stage 1 (Planner / Implementer / Reviewer)
        runs serially; Stage 2 (Security / QA / Auditor / Verifier) runs in parallel; Stage 3 (Debugger / Explainer)
        synthesizes.
      </p>
    </div>
  );
}
