import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { TEXT_CUT, TextBlocks } from './textCut';

/** Blocks added per animation frame while "Show all" unfolds a long text. */
export const BLOCKS_PER_FRAME = 4;

const count = (n: number) => n.toLocaleString('en-US');

// Keeps `text` in the element's leading text node, changed at its end where it can be: the engine
// lays out an insertion or removal at a node's end from there on, but a node given a new value is
// laid out again whole, which for an answer streaming into its first block was most of a frame.
function useTextEditedAtEnd(ref: RefObject<HTMLElement | null>, text: string) {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const node =
      el.firstChild instanceof Text ? el.firstChild : el.insertBefore(document.createTextNode(''), el.firstChild);
    const was = node.data;
    if (text.length > was.length && text.startsWith(was)) node.appendData(text.slice(was.length));
    else if (text.length < was.length && was.startsWith(text)) node.deleteData(text.length, was.length - text.length);
    else if (text !== was) node.data = text;
  }, [ref, text]);
}

function PlainBlock({ text }: { text: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useTextEditedAtEnd(ref, text);
  return <div ref={ref} />;
}

// A block that was cut keeps its text, so React leaves its laid-out node alone.
const Block = memo(function Block({ text, render }: { text: string; render?: (text: string) => ReactNode }) {
  return render ? <div>{render(text)}</div> : <PlainBlock text={text} />;
});

export interface CutTextProps {
  text: string;
  /** Test ids of the text and of the line that says how much of it is shown. */
  testId: string;
  cutTestId: string;
  className?: string;
  /** How one block of the text is drawn (plain text when absent); each block is drawn on its own. */
  renderBlock?: (text: string) => ReactNode;
  /** The text only ever gains characters at its end while this view shows it (see `TextBlocks.take`). */
  onlyGrows?: boolean;
}

/**
 * A model's text, cut after `TEXT_CUT` characters with a control that shows the rest. The rest
 * unfolds a few blocks per frame, so no frame lays out more than a few blocks, however long the
 * text.
 */
export function CutText({ text, testId, cutTestId, className, renderBlock, onlyGrows = false }: CutTextProps) {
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

  // Plain, the first block is the element's own text, as a text within the cut is: the node it
  // streams into stays when the text passes the cut and that block is cut back to a line break.
  const first = useRef<HTMLDivElement>(null);
  useTextEditedAtEnd(first, renderBlock ? '' : (shown[0] ?? ''));
  const body = renderBlock ? (
    <div className={className} data-testid={testId}>
      {text.length <= TEXT_CUT
        ? renderBlock(text)
        : shown.map((block, i) => <Block key={i} text={block} render={renderBlock} />)}
    </div>
  ) : (
    <div ref={first} className={className} data-testid={testId}>
      {shown.slice(1).map((block, i) => (
        <Block key={i} text={block} />
      ))}
    </div>
  );
  // One shape whether cut or not, so the text's element is kept when the text passes the cut.
  return (
    <>
      {body}
      {text.length > TEXT_CUT && (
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
      )}
    </>
  );
}
