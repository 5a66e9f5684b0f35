import { useMemo } from 'react';
import { parseInline, parseMarkdownBlocks } from './markdown';

// Every child below is a text node: model output reaches the page only as text.
function Inline({ text }: { text: string }) {
  return (
    <>
      {parseInline(text).map((run, i) =>
        run.kind === 'bold' ? (
          <strong key={i} className="font-semibold text-ink-0">
            {run.text}
          </strong>
        ) : run.kind === 'code' ? (
          <code key={i} className="rounded bg-bg-inset px-1 py-px font-mono text-[12px]">
            {run.text}
          </code>
        ) : run.kind === 'italic' ? (
          <em key={i}>{run.text}</em>
        ) : (
          run.text
        ),
      )}
    </>
  );
}

export function MarkdownView({ markdown }: { markdown: string }) {
  const blocks = useMemo(() => parseMarkdownBlocks(markdown), [markdown]);
  return (
    <div data-testid="markdown-view" className="space-y-3 text-ink-1">
      {blocks.map((b, i) => {
        switch (b.kind) {
          case 'h1':
            return (
              <h1 key={i} className="text-[20px] font-semibold text-ink-0">
                {b.text}
              </h1>
            );
          case 'h2':
            return (
              <h2 key={i} className="mt-5 border-b border-edge pb-1 text-[16px] font-semibold text-ink-0">
                {b.text}
              </h2>
            );
          case 'h3':
            return (
              <h3 key={i} className="text-[14px] font-semibold text-ink-0">
                {b.text}
              </h3>
            );
          case 'ul':
            return (
              <ul key={i} className="list-disc space-y-1 pl-5 text-[13px]">
                {b.items.map((item, j) => (
                  <li key={j}>
                    <Inline text={item} />
                  </li>
                ))}
              </ul>
            );
          default:
            return (
              <p key={i} className="text-[13px] leading-[1.65]">
                <Inline text={b.text} />
              </p>
            );
        }
      })}
    </div>
  );
}
