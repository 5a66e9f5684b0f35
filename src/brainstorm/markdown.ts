// The Blueprint's own small Markdown grammar: three heading levels, one flat list, paragraphs, and
// bold, code and italic runs. Anything else stays text, so model output can never become markup.

export type MarkdownBlock =
  { kind: 'h1' | 'h2' | 'h3'; text: string } | { kind: 'ul'; items: string[] } | { kind: 'p'; text: string };

export type InlineRun = { kind: 'plain' | 'bold' | 'code' | 'italic'; text: string };

const HEADINGS: readonly ['### ' | '## ' | '# ', 'h3' | 'h2' | 'h1'][] = [
  ['### ', 'h3'],
  ['## ', 'h2'],
  ['# ', 'h1'],
];

const LIST_ITEM = /^\s*[-*]\s+/;

export function parseMarkdownBlocks(text: string): MarkdownBlock[] {
  const blocks: MarkdownBlock[] = [];
  let paragraph: string[] | null = null;
  let list: string[] | null = null;
  const endParagraph = () => {
    if (paragraph) blocks.push({ kind: 'p', text: paragraph.join(' ').trim() });
    paragraph = null;
  };
  const endList = () => {
    if (list) blocks.push({ kind: 'ul', items: list });
    list = null;
  };
  for (const raw of text.split('\n')) {
    const line = raw.trimEnd();
    const heading = HEADINGS.find(([prefix]) => line.startsWith(prefix));
    if (heading) {
      endParagraph();
      endList();
      blocks.push({ kind: heading[1], text: line.slice(heading[0].length) });
      continue;
    }
    const marker = LIST_ITEM.exec(line);
    if (marker) {
      endParagraph();
      (list ??= []).push(line.slice(marker[0].length));
      continue;
    }
    if (line.trim() === '') {
      endParagraph();
      endList();
      continue;
    }
    endList();
    (paragraph ??= []).push(line);
  }
  endParagraph();
  endList();
  return blocks;
}

// One pass, left to right; every alternative starts with a literal and its body excludes its own
// delimiter, so a megabyte of asterisks or back-quotes stays linear.
const INLINE = /\*\*([^*]+)\*\*|`([^`]+)`|\*([^*]+)\*/g;

export function parseInline(text: string): InlineRun[] {
  const runs: InlineRun[] = [];
  let last = 0;
  for (const m of text.matchAll(INLINE)) {
    const at = m.index ?? 0;
    if (at > last) runs.push({ kind: 'plain', text: text.slice(last, at) });
    if (m[1] !== undefined) runs.push({ kind: 'bold', text: m[1] });
    else if (m[2] !== undefined) runs.push({ kind: 'code', text: m[2] });
    else runs.push({ kind: 'italic', text: m[3] });
    last = at + m[0].length;
  }
  if (last < text.length) runs.push({ kind: 'plain', text: text.slice(last) });
  return runs;
}
