import { clsx } from 'clsx';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
// eslint-disable-next-line import-x/no-restricted-paths -- the agent status dot is a shared control, kept beside the agents view until it moves to src/ui
import { AgentStatusIndicator } from '../agentsView/AgentStatusIndicator';
import { hasCommandKey } from '../ui/keys';
import { CutText } from '../ui/CutText';
import { MarkdownView } from './MarkdownView';
import { BRAINSTORM_QUESTIONS, hasAnswer, isAnswerValid, toggleMulti, type BrainstormQuestion } from './questions';
// eslint-disable-next-line import-x/no-restricted-paths -- the blueprint's path is a file name Genesis and Brainstorm share, not Genesis state
import { BLUEPRINT_PATH } from '../genesis/roles';
import { useBrainstormStore } from './useBrainstormStore';

// Each block of a long Blueprint is parsed and drawn on its own.
const markdownBlock = (text: string) => <MarkdownView markdown={text} />;

export const GENERATING_PHRASES = [
  'Reading your answers…',
  'Drafting the Blueprint…',
  'Picking your stack…',
  'Naming the trade-offs…',
  'Writing the verdict…',
] as const;

export const START_OVER_QUESTION =
  'Discard this Blueprint and start the interview over? Your previous answers will be cleared.';

const primary =
  'rounded bg-accent px-3 py-1.5 text-[13px] font-semibold text-white disabled:cursor-not-allowed disabled:opacity-50';
const secondary = 'rounded bg-bg-3 px-3 py-1.5 text-[13px] text-ink-0 hover:bg-bg-2 disabled:opacity-50';
const quiet = 'rounded px-3 py-1.5 text-[13px] text-ink-1 hover:bg-bg-2 hover:text-ink-0';

const Code = ({ children }: { children: string }) => (
  <code className="rounded bg-bg-inset px-1 py-px font-mono text-[12px]">{children}</code>
);

export function BrainstormIntro() {
  const anyAnswer = useBrainstormStore((s) => Object.keys(s.answers).length > 0);
  const { reset, beginQuestions } = useBrainstormStore.getState();
  return (
    <div className="flex h-full flex-col">
      <div className="flex-1 space-y-4 overflow-auto p-6">
        <p className="text-[14px] leading-[1.7] text-ink-1">
          Ten questions. About five minutes. At the end Velmar writes a Blueprint to <Code>{BLUEPRINT_PATH}</Code> with
          the architecture, stack, data model, and the trade-offs we&apos;re making — so every later <Code>/plan</Code>{' '}
          and <Code>/fix</Code> reads from one source of truth instead of guessing.
        </p>
        <p className="text-[12px] leading-[1.6] text-ink-2">
          Designed for the moment <em>before</em> the first prompt. Take a position now and you&apos;ll skip the
          &ldquo;we have to start over&rdquo; conversation in six months.
        </p>
      </div>
      <div className="flex justify-end gap-2 border-t border-edge px-5 py-3">
        {anyAnswer && (
          <button type="button" className={quiet} onClick={() => reset()}>
            Discard previous answers
          </button>
        )}
        <button type="button" className={primary} onClick={() => beginQuestions()}>
          {anyAnswer ? 'Resume' : 'Begin'}
        </button>
      </div>
    </div>
  );
}

function StepBar({ idx }: { idx: number }) {
  const answers = useBrainstormStore((s) => s.answers);
  const goTo = useBrainstormStore((s) => s.goTo);
  return (
    <div className="flex items-center gap-3">
      <div className="flex flex-1 gap-1" data-testid="brainstorm-steps">
        {BRAINSTORM_QUESTIONS.map((q, i) => {
          const answered = hasAnswer(answers, q.id);
          const reachable = i <= idx || answered;
          return (
            <button
              key={q.id}
              type="button"
              title={`Q${i + 1}: ${q.prompt}`}
              aria-label={`Q${i + 1}: ${q.prompt}`}
              aria-current={i === idx ? 'step' : undefined}
              data-answered={answered || undefined}
              onClick={() => reachable && goTo(i)}
              className={clsx(
                'h-1.5 flex-1 rounded-full',
                i === idx ? 'bg-accent' : answered ? 'bg-ink-2' : 'bg-bg-3',
                reachable ? 'cursor-pointer' : 'cursor-default',
              )}
            />
          );
        })}
      </div>
      <span className="font-mono text-[12px] text-ink-2" data-testid="brainstorm-counter">
        {idx + 1} / {BRAINSTORM_QUESTIONS.length}
      </span>
    </div>
  );
}

function TextInput({ question, onSubmit }: { question: BrainstormQuestion; onSubmit: () => void }) {
  const value = useBrainstormStore((s) => s.answers[question.id]);
  const setAnswer = useBrainstormStore((s) => s.setAnswer);
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => ref.current?.focus(), [question.id]);
  return (
    <textarea
      ref={ref}
      rows={6}
      value={typeof value === 'string' ? value : ''}
      placeholder={question.placeholder}
      onChange={(e) => setAnswer(question.id, e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && hasCommandKey(e)) {
          e.preventDefault();
          onSubmit();
        }
      }}
      className="w-full resize-none rounded border border-edge bg-bg-inset p-3 text-[13px] text-ink-0 outline-none placeholder:text-ink-2 focus:border-accent"
    />
  );
}

function ChoiceInput({ question }: { question: BrainstormQuestion }) {
  const value = useBrainstormStore((s) => s.answers[question.id]);
  const setAnswer = useBrainstormStore((s) => s.setAnswer);
  const multi = question.kind === 'multi';
  const chosen = (v: string) => (multi ? (Array.isArray(value) ? value.includes(v) : value === v) : value === v);
  return (
    <div className="space-y-2" role={multi ? 'group' : 'radiogroup'} aria-label={question.prompt}>
      {(question.options ?? []).map((o) => (
        <label
          key={o.value}
          className={clsx(
            'flex cursor-pointer items-start gap-3 rounded border px-3 py-2.5',
            chosen(o.value) ? 'border-accent bg-accent/10' : 'border-edge hover:bg-bg-2',
          )}
        >
          <input
            type={multi ? 'checkbox' : 'radio'}
            name={question.id}
            value={o.value}
            checked={chosen(o.value)}
            onChange={() => setAnswer(question.id, multi ? toggleMulti(value, o.value) : o.value)}
            className="mt-0.5 accent-accent"
          />
          <span className="flex flex-col">
            <span className="text-[13px] font-medium text-ink-0">{o.label}</span>
            {o.description && <span className="text-[12px] text-ink-2">{o.description}</span>}
          </span>
        </label>
      ))}
    </div>
  );
}

export function BrainstormQuestionView() {
  const idx = useBrainstormStore((s) => s.idx);
  const question = BRAINSTORM_QUESTIONS[idx];
  const valid = useBrainstormStore((s) => isAnswerValid(question, s.answers[question.id]));
  const { next, prev } = useBrainstormStore.getState();
  const last = idx === BRAINSTORM_QUESTIONS.length - 1;
  const advance = () => {
    if (isAnswerValid(question, useBrainstormStore.getState().answers[question.id])) next();
  };
  return (
    <div className="flex h-full flex-col">
      <div className="flex-1 space-y-4 overflow-auto p-6">
        <StepBar idx={idx} />
        <div className="space-y-1">
          <h2 className="text-[16px] font-semibold text-ink-0">{question.prompt}</h2>
          <p className="text-[12px] text-ink-2">{question.hint}</p>
        </div>
        {question.kind === 'text' ? (
          <TextInput key={question.id} question={question} onSubmit={advance} />
        ) : (
          <ChoiceInput question={question} />
        )}
      </div>
      <div className="flex items-center gap-3 border-t border-edge px-5 py-3">
        <button type="button" className={secondary} disabled={idx === 0} onClick={() => prev()}>
          ← Back
        </button>
        <span className="flex-1 text-center text-[12px] text-ink-2">
          {last
            ? 'Last question — Next generates the Blueprint'
            : `${BRAINSTORM_QUESTIONS.length - 1 - idx} more after this`}
        </span>
        <button type="button" className={primary} disabled={!valid} onClick={advance}>
          {last ? 'Generate Blueprint →' : 'Next →'}
        </button>
      </div>
    </div>
  );
}

export interface NoticeProps {
  notice: string | null;
  onOpenFolder: () => void;
  onDismiss: () => void;
}

export function BlueprintView({
  onSave,
  onCancel,
  notice,
  onOpenFolder,
  onDismiss,
}: { onSave: () => Promise<void>; onCancel: () => void } & NoticeProps) {
  const status = useBrainstormStore((s) => s.status);
  const blueprint = useBrainstormStore((s) => s.blueprint);
  const { editBlueprint, reset, close } = useBrainstormStore.getState();
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const generating = status === 'generating';

  useLayoutEffect(() => {
    if (generating && scroller.current) scroller.current.scrollTop = scroller.current.scrollHeight;
  }, [generating, blueprint]);

  const save = async () => {
    setSaving(true);
    try {
      await onSave();
    } finally {
      setSaving(false);
    }
  };
  const startOver = () => {
    if (window.confirm(START_OVER_QUESTION)) reset();
  };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div ref={scroller} className="min-h-0 flex-1 overflow-auto p-6">
        {generating && blueprint === '' ? (
          <div className="flex h-full flex-col items-center justify-center gap-3">
            <AgentStatusIndicator size="lg" phrases={GENERATING_PHRASES} cycleMs={2500} />
            <span className="text-[12px] text-ink-2">Usually takes 20–40 seconds.</span>
          </div>
        ) : editing && status === 'preview' ? (
          <textarea
            aria-label="Blueprint"
            value={blueprint}
            onChange={(e) => editBlueprint(e.target.value)}
            className="h-full min-h-[300px] w-full resize-none rounded border border-edge bg-bg-inset p-3 font-mono text-[12px] text-ink-0 outline-none focus:border-accent"
          />
        ) : (
          <CutText text={blueprint} testId="blueprint-text" cutTestId="blueprint-cut" renderBlock={markdownBlock} />
        )}
      </div>
      {notice !== null && <NoticeStrip notice={notice} onOpenFolder={onOpenFolder} onDismiss={onDismiss} />}
      <div className="flex items-center gap-2 border-t border-edge px-5 py-3">
        {status === 'preview' && (
          <button type="button" className={secondary} onClick={() => setEditing((e) => !e)}>
            {editing ? 'Done editing' : 'Edit before saving'}
          </button>
        )}
        {(status === 'preview' || status === 'saved') && (
          <button type="button" className={quiet} onClick={startOver}>
            Start over
          </button>
        )}
        <span className="flex-1" />
        {generating && (
          <button type="button" className={secondary} onClick={onCancel}>
            Cancel
          </button>
        )}
        {status === 'preview' && (
          <button
            type="button"
            className={primary}
            disabled={saving || blueprint.trim() === ''}
            onClick={() => void save()}
          >
            {saving ? 'Saving…' : `Save to ${BLUEPRINT_PATH}`}
          </button>
        )}
        {status === 'saved' && (
          <button type="button" className={primary} onClick={() => close()}>
            Done
          </button>
        )}
      </div>
    </div>
  );
}

export function NoticeStrip({
  notice,
  onOpenFolder,
  onDismiss,
}: {
  notice: string;
  onOpenFolder: () => void;
  onDismiss: () => void;
}) {
  return (
    <div
      role="alert"
      data-testid="brainstorm-notice"
      className="mx-5 mb-3 flex items-center gap-3 rounded border border-danger/40 bg-danger/10 px-3 py-2"
    >
      <div className="min-w-0 flex-1">
        <div className="text-[13px] font-semibold text-danger">No workspace open</div>
        <div className="text-[12px] text-ink-1">{notice}</div>
      </div>
      <button type="button" className={secondary} onClick={onOpenFolder}>
        Open a folder…
      </button>
      <button type="button" className={quiet} onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

export function BrainstormErrorView() {
  const error = useBrainstormStore((s) => s.error);
  const { close, setBlueprint, startGenerating } = useBrainstormStore.getState();
  const retry = () => {
    const text = useBrainstormStore.getState().blueprint;
    if (text.trim() !== '') setBlueprint(text);
    else startGenerating();
  };
  return (
    <div className="flex h-full flex-col">
      <div className="flex-1 space-y-4 overflow-auto p-6">
        <div role="alert" className="rounded border border-danger/40 bg-danger/10 p-4">
          <div className="text-[14px] font-semibold text-danger">Brainstorm hit a snag</div>
          <div className="mt-1 whitespace-pre-wrap break-words text-[13px] text-ink-1">{error}</div>
        </div>
        <p className="text-[13px] text-ink-2">
          Your answers are preserved. Retry or close — coming back later resumes where you left off.
        </p>
      </div>
      <div className="flex justify-end gap-2 border-t border-edge px-5 py-3">
        <button type="button" className={secondary} onClick={() => close()}>
          Close
        </button>
        <button type="button" className={primary} onClick={retry}>
          Retry
        </button>
      </div>
    </div>
  );
}
