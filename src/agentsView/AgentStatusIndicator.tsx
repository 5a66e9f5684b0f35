import { clsx } from 'clsx';
import { useEffect, useState } from 'react';

export const WORKING_PHRASES: Readonly<Record<string, readonly string[]>> = {
  planner: [
    'Drafting the plan…',
    'Picking files to touch…',
    'Sequencing the work…',
    'Naming the agents…',
    'Mapping dependencies…',
  ],
  implementer: [
    'Writing the diff…',
    'Checking conventions…',
    'Threading the imports…',
    'Matching your style…',
    'Sketching the edit…',
  ],
  reviewer: [
    'Reading the diff…',
    'Hunting edge cases…',
    'Cross-checking the plan…',
    'Watching for stubs…',
    'Auditing the change…',
  ],
  security: [
    'Scanning for secrets…',
    'Mapping attack surfaces…',
    'Checking input validation…',
    'Looking for injection…',
    'Reviewing auth boundaries…',
  ],
  qa: [
    'Imagining test cases…',
    'Picking edge cases…',
    'Drafting acceptance criteria…',
    'Building the test plan…',
    'Tracing happy paths…',
  ],
  auditor: ['Setting quality gates…', 'Tracing the math…', 'Pacing the standards…', 'Verifying acceptance…'],
  verifier: ['Re-running the proof…', 'Cross-checking findings…', 'Confirming the fix…', 'Validating the trace…'],
  explainer: ['Reading the codebase…', 'Tracing call sites…', 'Drafting the tour…', 'Synthesizing the picture…'],
  debugger: [
    'Reading the stack trace…',
    'Hunting the root cause…',
    'Listing failure modes…',
    'Designing around the bug…',
  ],
  expander: ['Interpreting the goal…', 'Surfacing assumptions…', 'Picking sensible defaults…', 'Naming the scope…'],
};

export const DEFAULT_PHRASES: readonly string[] = [
  'Thinking…',
  'Working it out…',
  'Drafting the response…',
  'Putting it together…',
];

export function workingPhrasesFor(role: string): readonly string[] {
  return Object.hasOwn(WORKING_PHRASES, role) ? WORKING_PHRASES[role] : WORKING_PHRASES.planner;
}

const SIZES = {
  sm: { dot: 'h-[6px] w-[6px]', text: 'text-[11px]' },
  md: { dot: 'h-[8px] w-[8px]', text: 'text-[13px]' },
  lg: { dot: 'h-[10px] w-[10px]', text: 'text-[14px]' },
} as const;

export interface AgentStatusIndicatorProps {
  agent?: string;
  phrases?: readonly string[];
  cycleMs?: number;
  size?: keyof typeof SIZES;
  className?: string;
}

/** A pulsing dot and a phrase that cycles while the agent works. */
export function AgentStatusIndicator({
  agent,
  phrases,
  cycleMs = 2000,
  size = 'md',
  className,
}: AgentStatusIndicatorProps) {
  const list = phrases && phrases.length > 0 ? phrases : agent ? workingPhrasesFor(agent) : DEFAULT_PHRASES;
  const [index, setIndex] = useState(0);
  const length = list.length;
  useEffect(() => {
    if (length <= 1) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % length), cycleMs);
    return () => clearInterval(timer);
  }, [length, cycleMs]);
  const phrase = list[index] ?? list[0] ?? 'Thinking…';
  const sz = SIZES[size] ?? SIZES.md;
  return (
    <span
      role="status"
      aria-live="polite"
      aria-label={phrase}
      className={clsx('inline-flex items-center gap-1.5', className)}
    >
      <span className={clsx('dot-pulse inline-block shrink-0 rounded-full bg-ink-1', sz.dot)} />
      <span className={clsx('opacity-80', sz.text)}>{phrase}</span>
    </span>
  );
}
