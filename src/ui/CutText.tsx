import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { TEXT_CUT, TextBlocks } from './textCut';

/** Blocks added per animation frame while "Show all" unfolds a long text. */
export const BLOCKS_PER_FRAME = 4;

const count = (n: number) => n.toLocaleString('en-US');

const plain = (text: string): ReactNode => text;

// One block's text never changes once cut, so React leaves its laid-out node alone.
const Block = memo(function Block({ text, render }: { text: string; render: (text: string) => ReactNode }) {
  return <div>{render(text)}</div>;
});

export interface CutTextProps {
  text: string;
  /** Test ids of the text and of the line that says how much of it is shown. */
  testId: string;
  cutTestId: string;
  className?: string;
  /** How one block of the text is drawn (plain text by default); each block is drawn on its own. */
  renderBlock?: (text: string) => ReactNode;
  /** The text only ever gains characters at its end while this view shows it (see `TextBlocks.take`). */
  onlyGrows?: boolean;
}

/**
 * A model's text, cut after `TEXT_CUT` characters with a control that shows the rest. The rest
 * unfolds a few blocks per frame, so no frame lays out more than a few blocks, however long the
 * text.
 */
export function CutText({ text, testId, cutTestId, className, renderBlock = plain, onlyGrows = false }: CutTextProps) {
  const blocks = useRef<TextBlocks | null>(null);
  blocks.current ??= new TextBlocks();
  const [wanted, setWanted] = useState(1);
  const [all, setAll] = useState(false);
  const shown = blocks.current.take(text, wanted, onlyGrows);
  const shownLength = blocks.current.shownLength(wanted);
  const complete = shownLength >= text.length;

  useEffect(() => {
    if (!all || complete) return;
    const frame = requestAnimationFrame(() => setWanted((n) => n + BLOCKS_PER_FRAME));
    return () => cancelAnimationFrame(frame);
  }, [all, complete, wanted]);

  if (text.length <= TEXT_CUT) {
    return (
      <div className={className} data-testid={testId}>
        {renderBlock(text)}
      </div>
    );
  }
  return (
    <>
      <div className={className} data-testid={testId}>
        {shown.map((block, i) => (
          <Block key={i} text={block} render={renderBlock} />
        ))}
      </div>
      <div
        className="flex items-center gap-2 text-[11px] text-ink-2"
        data-testid={cutTestId}
        data-full-length={text.length}
      >
        <span>
          {complete
            ? `All ${count(text.length)} characters shown`
            : `Showing ${count(shownLength)} of ${count(text.length)} characters`}
        </span>
        {all ? (
          <button
            type="button"
            className="rounded border border-edge bg-bg-2 px-1.5 py-0.5 text-ink-0 hover:bg-bg-3"
            onClick={() => {
              setAll(false);
              setWanted(1);
            }}
          >
            Show less
          </button>
        ) : (
          <button
            type="button"
            className="rounded border border-edge bg-bg-2 px-1.5 py-0.5 text-ink-0 hover:bg-bg-3"
            onClick={() => setAll(true)}
          >
            Show all
          </button>
        )}
      </div>
    </>
  );
}
