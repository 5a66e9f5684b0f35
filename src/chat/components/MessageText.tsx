import { memo, useEffect, useRef, useState } from 'react';
import { MESSAGE_CUT, TextBlocks } from './messageCut';

/** Blocks added per animation frame while "Show all" unfolds a long text. */
export const BLOCKS_PER_FRAME = 4;

const count = (n: number) => n.toLocaleString('en-US');

// One block's text never changes once cut, so React leaves its laid-out node alone.
const Block = memo(function Block({ text }: { text: string }) {
  return <div>{text}</div>;
});

/**
 * A message's text, cut after `MESSAGE_CUT` characters with a control that shows the rest. The
 * rest unfolds a few blocks per frame, so no frame lays out more than a few blocks, however long
 * the text.
 */
export function MessageText({ text }: { text: string }) {
  const blocks = useRef<TextBlocks | null>(null);
  blocks.current ??= new TextBlocks();
  const [wanted, setWanted] = useState(1);
  const [all, setAll] = useState(false);
  const shown = blocks.current.take(text, wanted);
  const shownLength = blocks.current.shownLength(wanted);
  const complete = shownLength >= text.length;

  useEffect(() => {
    if (!all || complete) return;
    const frame = requestAnimationFrame(() => setWanted((n) => n + BLOCKS_PER_FRAME));
    return () => cancelAnimationFrame(frame);
  }, [all, complete, wanted]);

  if (text.length <= MESSAGE_CUT) {
    return (
      <div className="whitespace-pre-wrap [overflow-wrap:anywhere]" data-testid="message-text">
        {text}
      </div>
    );
  }
  return (
    <>
      <div className="whitespace-pre-wrap [overflow-wrap:anywhere]" data-testid="message-text">
        {shown.map((block, i) => (
          <Block key={i} text={block} />
        ))}
      </div>
      <div className="flex items-center gap-2 text-[11px] text-ink-2" data-testid="message-cut" data-full-length={text.length}>
        <span>
          {complete ? `All ${count(text.length)} characters shown` : `Showing ${count(shownLength)} of ${count(text.length)} characters`}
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
