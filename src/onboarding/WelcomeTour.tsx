import { clsx } from 'clsx';
import { useEffect, useState, type ComponentType } from 'react';
import { createPortal } from 'react-dom';
import { HistoryIcon, NetworkIcon, SparklesIcon, WandIcon, type IconProps } from '../ui/Icon';
import { shortcutLabel } from '../ui/keys';

export interface TourSlide {
  kicker: string;
  title: string;
  body: string;
  Glyph: ComponentType<IconProps>;
  /** Classes of the icon tile's tint. */
  iconBg: string;
  /** Classes of the glyph's colour. */
  iconColor: string;
  shortcut?: string;
  findIt?: string;
}

/** The five slides, with the shortcut labels of this platform. */
export function tourSlides(key: (k: string) => string = shortcutLabel): TourSlide[] {
  const composer = key('K');
  return [
    {
      kicker: 'Why Velmar is different',
      title: 'A team of agents, not one model',
      body:
        'Every change flows through a Planner → Implementer → Reviewer → Security → QA pipeline. Each agent has one job. You see what they do, approve or reject. ' +
        'Single-model editors put one model in charge of everything; Velmar splits the work between specialists, so every result arrives in a form you can review.',
      Glyph: SparklesIcon,
      iconBg: 'bg-accent/15',
      iconColor: 'text-accent',
    },
    {
      kicker: 'The killer feature',
      title: `${composer} — Composer`,
      body: `Press ${composer} anywhere in the editor. Type what you want changed. The agent team plans it, writes the patch, runs review + security + QA checks, and shows you a diff. One approval applies it across every affected file. Patch guards catch silent deletions and hallucinations automatically.`,
      Glyph: WandIcon,
      iconBg: 'bg-accent/15',
      iconColor: 'text-accent',
      shortcut: composer,
      findIt: 'Works in any file — selected text scopes the change.',
    },
    {
      kicker: 'For bigger changes',
      title: 'Chat panel + /plan',
      body: `Some changes are too big for ${composer} — multi-feature work, refactors across many files. The chat panel on your right runs the full orchestrator: type /plan describing what you want, watch the planner design it, then approve step by step. Free-form questions work too.`,
      Glyph: SparklesIcon,
      iconBg: 'bg-accent-claude/15',
      iconColor: 'text-accent-claude',
      shortcut: '/plan <goal>',
      findIt: 'Chat panel is on the right.',
    },
    {
      kicker: 'Never lose work',
      title: 'Time Machine — undo any AI change',
      body: "Every AI-driven change is captured as a git checkpoint. If a patch is wrong, click the clock icon in the activity bar, find the entry, hit Revert. Your manually-typed edits aren't checkpointed (git handles those). This means 'try things with AI' is always safe.",
      Glyph: HistoryIcon,
      iconBg: 'bg-ok/15',
      iconColor: 'text-ok',
      findIt: 'Clock icon in the activity bar on the left.',
    },
    {
      kicker: 'Plan visually',
      title: 'Architect — Stack & Schema designer',
      body: "Click the network icon to design your stack (frameworks, databases, auth, payments — 50+ tiles) and your data schema (entities, fields, relationships) visually. The Planner reads it on every run, so plans respect your architecture instead of inventing tables that don't exist. Export to Prisma, SQL, or Markdown.",
      Glyph: NetworkIcon,
      iconBg: 'bg-accent-openai/15',
      iconColor: 'text-accent-openai',
      findIt: 'Network icon in the activity bar.',
    },
  ];
}

export const TOUR_SLIDES: readonly TourSlide[] = tourSlides();

function TourBody({ onClose }: { onClose: () => void }) {
  const [index, setIndex] = useState(0);
  const slides = TOUR_SLIDES;
  const slide = slides[index];
  const last = index === slides.length - 1;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      } else if (e.key === 'ArrowRight') {
        e.preventDefault();
        setIndex((i) => Math.min(i + 1, slides.length - 1));
      } else if (e.key === 'ArrowLeft') {
        e.preventDefault();
        setIndex((i) => Math.max(i - 1, 0));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose, slides.length]);

  return (
    <div
      data-testid="welcome-tour-backdrop"
      className="fixed inset-0 z-[180] flex items-center justify-center bg-black/60 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Welcome tour"
        data-slide={index + 1}
        className="flex h-[520px] w-[640px] max-w-[92vw] flex-col overflow-hidden rounded-lg border border-edge bg-bg-1 text-xs shadow-2xl"
      >
        <div className="flex h-10 shrink-0 items-center justify-between border-b border-edge px-5">
          <div className="flex gap-1.5" data-testid="tour-progress">
            {slides.map((s, i) => (
              <span
                key={s.title}
                data-on={i <= index || undefined}
                className={clsx('h-1 w-6 rounded-full transition-colors', i <= index ? 'bg-accent' : 'bg-bg-3')}
              />
            ))}
          </div>
          <button type="button" onClick={onClose} className="text-ink-2 hover:text-ink-0">
            Skip tour
          </button>
        </div>
        <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-3 overflow-y-auto px-10 py-8 text-center">
          <div className={clsx('flex h-16 w-16 items-center justify-center rounded-xl', slide.iconBg)}>
            <slide.Glyph size={32} className={slide.iconColor} />
          </div>
          <div className="text-ink-2">{slide.kicker}</div>
          <h2 className="text-[20px] text-ink-0">{slide.title}</h2>
          <p className="max-w-[448px] leading-relaxed text-ink-1">{slide.body}</p>
          {slide.shortcut && (
            <div className="flex items-center gap-2">
              <span className="text-ink-2">Try it:</span>
              <kbd className="rounded border border-edge bg-bg-inset px-1.5 py-0.5 font-mono text-ink-0">
                {slide.shortcut}
              </kbd>
            </div>
          )}
          {slide.findIt && <div className="text-ink-2">{slide.findIt}</div>}
        </div>
        {/* Three equal columns keep the counter centred whatever the buttons' widths. */}
        <div className="grid h-14 shrink-0 grid-cols-3 items-center border-t border-edge px-5">
          <button
            type="button"
            disabled={index === 0}
            onClick={() => setIndex((i) => Math.max(i - 1, 0))}
            className="justify-self-start text-ink-2 hover:text-ink-0 disabled:opacity-30 disabled:hover:text-ink-2"
          >
            ← Back
          </button>
          <span className="justify-self-center text-ink-2/60">
            {index + 1} of {slides.length}
          </span>
          <button
            type="button"
            onClick={() => (last ? onClose() : setIndex(index + 1))}
            className="justify-self-end rounded-md bg-accent px-4 py-1.5 font-semibold text-white hover:bg-accent/90"
          >
            {last ? "Let's go →" : 'Next →'}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The five slides; every way of closing reports through `onClose`. */
export function WelcomeTour({ open, onClose }: { open: boolean; onClose: () => void }) {
  // Mounted afresh each time it opens, so it starts at slide 1.
  return open ? createPortal(<TourBody onClose={onClose} />, document.body) : null;
}
