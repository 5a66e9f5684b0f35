// @vitest-environment node
import { Parser, type Node as CmNode } from 'commonmark';
import spec from 'commonmark-spec';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkdownBlocks, type InlineRun, type MarkdownBlock } from './markdown';

describe('parseMarkdownBlocks', () => {
  it.each<[string, string, MarkdownBlock[]]>([
    ['empty text', '', []],
    [
      'three heading levels, tested longest first',
      '### c\n## b\n# a',
      [
        { kind: 'h3', text: 'c' },
        { kind: 'h2', text: 'b' },
        { kind: 'h1', text: 'a' },
      ],
    ],
    ['four hash marks are paragraph text, marks included', '#### deep', [{ kind: 'p', text: '#### deep' }]],
    ['a hash without a space is text', '#tag', [{ kind: 'p', text: '#tag' }]],
    ['inline marks in a heading are not read', '## **Stack** `x`', [{ kind: 'h2', text: '**Stack** `x`' }]],
    [
      'two items then a plain line: a list, then a paragraph',
      '- one\n* two\nafter',
      [
        { kind: 'ul', items: ['one', 'two'] },
        { kind: 'p', text: 'after' },
      ],
    ],
    ['indented items join the same flat list', '- a\n  - b\n\t* c', [{ kind: 'ul', items: ['a', 'b', 'c'] }]],
    [
      'a blank line ends the list',
      '- a\n\n- b',
      [
        { kind: 'ul', items: ['a'] },
        { kind: 'ul', items: ['b'] },
      ],
    ],
    [
      'an item ends the paragraph',
      'intro\n- a',
      [
        { kind: 'p', text: 'intro' },
        { kind: 'ul', items: ['a'] },
      ],
    ],
    [
      'paragraph lines join with single spaces, trailing blanks dropped',
      '  first  \nsecond\t\r\n\nthird',
      [
        { kind: 'p', text: 'first second' },
        { kind: 'p', text: 'third' },
      ],
    ],
    ['a bare marker is no item', '-\n*', [{ kind: 'p', text: '- *' }]],
    ['a marker needs white space after it', '-x\n**bold** start', [{ kind: 'p', text: '-x **bold** start' }]],
    [
      'numbered lines, quotes, fences and tables stay text',
      '1. one\n> q\n```\n| a |',
      [{ kind: 'p', text: '1. one > q ``` | a |' }],
    ],
    [
      'a heading ends an open list and paragraph',
      'p\n- i\n# h\ntext',
      [
        { kind: 'p', text: 'p' },
        { kind: 'ul', items: ['i'] },
        { kind: 'h1', text: 'h' },
        { kind: 'p', text: 'text' },
      ],
    ],
  ])('%s', (_, text, blocks) => {
    expect(parseMarkdownBlocks(text)).toEqual(blocks);
  });
});

describe('parseInline', () => {
  it.each<[string, string, InlineRun[]]>([
    ['plain only', 'plain', [{ kind: 'plain', text: 'plain' }]],
    [
      'one bold and one italic run',
      'a **bold** and *it* z',
      [
        { kind: 'plain', text: 'a ' },
        { kind: 'bold', text: 'bold' },
        { kind: 'plain', text: ' and ' },
        { kind: 'italic', text: 'it' },
        { kind: 'plain', text: ' z' },
      ],
    ],
    ['code keeps asterisks inside', '`a*b*c`', [{ kind: 'code', text: 'a*b*c' }]],
    [
      'marks do not nest',
      '**a *b* c**',
      [
        { kind: 'plain', text: '*' },
        { kind: 'italic', text: 'a ' },
        { kind: 'plain', text: 'b' },
        { kind: 'italic', text: ' c' },
        { kind: 'plain', text: '*' },
      ],
    ],
    ['bold of markup stays text', '**<b>x</b>**', [{ kind: 'bold', text: '<b>x</b>' }]],
    ['unclosed marks are plain', '**open `tick', [{ kind: 'plain', text: '**open `tick' }]],
    [
      'a single asterisk pairs with the next one, across a back-quote',
      'x *a `b* c`',
      [
        { kind: 'plain', text: 'x ' },
        { kind: 'italic', text: 'a `b' },
        { kind: 'plain', text: ' c`' },
      ],
    ],
    ['empty marks are plain', '**** ``', [{ kind: 'plain', text: '**** ``' }]],
  ])('%s', (_, text, runs) => {
    expect(parseInline(text)).toEqual(runs);
  });

  it('stays fast on a megabyte of asterisks and back-quotes', () => {
    const started = performance.now();
    for (const s of ['*'.repeat(1 << 20), '`'.repeat(1 << 20), '*a'.repeat(1 << 19), '`*'.repeat(1 << 19)]) {
      const runs = parseInline(s);
      expect(runs.map((r) => r.text).join('').length).toBeLessThanOrEqual(s.length);
    }
    // Generous for a loaded machine; a quadratic scan of these inputs takes minutes.
    expect(performance.now() - started).toBeLessThan(10_000);
  });
});

// The characters our grammar may drop: the markers themselves and white space.
const stripMarkers = (s: string) => s.replace(/[\s#*`-]/g, '');
const blockText = (b: MarkdownBlock) =>
  b.kind === 'ul'
    ? b.items
        .map((i) =>
          parseInline(i)
            .map((r) => r.text)
            .join(''),
        )
        .join('\n')
    : b.kind === 'p'
      ? parseInline(b.text)
          .map((r) => r.text)
          .join('')
      : b.text;

const examples = spec.tests.map((t) => ({ ...t, markdown: t.markdown.replace(/→/g, '\t') }));

describe('the CommonMark specification examples', () => {
  it('go through without a throw, and every character that is not a marker survives in order', () => {
    expect(examples.length).toBeGreaterThan(600);
    for (const ex of examples) {
      const blocks = parseMarkdownBlocks(ex.markdown);
      expect(stripMarkers(blocks.map(blockText).join('\n')), `example ${ex.number}`).toBe(stripMarkers(ex.markdown));
    }
  });

  it('give the block sequence of the commonmark parser wherever the two grammars agree', () => {
    const agreed = examples
      .filter((ex) => inSharedGrammar(ex.markdown))
      .map((ex) => ({ ...ex, reference: commonmarkBlocks(ex.markdown) }))
      .filter((ex) => ex.reference !== null);
    expect(agreed.length).toBeGreaterThan(10);
    for (const ex of agreed) {
      const reference = ex.reference!;
      expect(
        normalize(parseMarkdownBlocks(ex.markdown)),
        `example ${ex.number}: ${JSON.stringify(ex.markdown)}`,
      ).toEqual(normalize(reference));
    }
  });

  it('agree with the commonmark parser on generated Blueprint-like documents', () => {
    const word = fc.stringMatching(/^[A-Za-z][A-Za-z0-9,.]{0,7}$/);
    const words = fc.array(word, { minLength: 1, maxLength: 5 }).map((w) => w.join(' '));
    const inline = fc.oneof(
      words,
      words.map((w) => `**${w}**`),
      words.map((w) => `\`${w}\``),
      words.map((w) => `*${w}*`),
    );
    const lineText = fc
      .tuple(word, fc.array(inline, { maxLength: 3 }))
      .map(([first, rest]) => [first, ...rest].join(' '));
    const block = fc.oneof(
      fc.tuple(fc.constantFrom('# ', '## ', '### '), words).map(([h, t]) => [`${h}${t}`]),
      fc.array(lineText, { minLength: 1, maxLength: 3 }).map((items) => items.map((i) => `- ${i}`)),
      fc.array(lineText, { minLength: 1, maxLength: 3 }),
    );
    fc.assert(
      fc.property(fc.array(block, { minLength: 1, maxLength: 8 }), (generated) => {
        // Two lists apart by a blank line are one loose list there and two here: outside the shared grammar.
        const blocks = generated.filter((b, i) => !(b[0].startsWith('- ') && generated[i - 1]?.[0].startsWith('- ')));
        const text = blocks.map((b) => b.join('\n')).join('\n\n') + '\n';
        const reference = commonmarkBlocks(text);
        expect(reference).not.toBeNull();
        expect(parseMarkdownBlocks(text)).toEqual(reference);
      }),
      { numRuns: 300 },
    );
  });
});

/** Lines only of the forms both grammars read the same way, with no lazy or loose list lines. */
function inSharedGrammar(markdown: string): boolean {
  if (/[\\&<>[\]!_~|=+]/.test(markdown)) return false;
  const lines = markdown.replace(/\n$/, '').split('\n');
  const kind = (l: string) =>
    l.trim() === ''
      ? 'blank'
      : /^#{1,3} [A-Za-z0-9](.*[^#\s])?$/.test(l)
        ? 'h'
        : /^- [A-Za-z0-9`]/.test(l)
          ? 'li'
          : /^[A-Za-z0-9]/.test(l)
            ? 'p'
            : 'other';
  const kinds = lines.map(kind);
  if (kinds.includes('other') || !kinds.some((k) => k !== 'blank')) return false;
  for (let i = 0; i < kinds.length; i++) {
    if (kinds[i] === 'li' && kinds[i + 1] === 'p') return false;
    if (kinds[i] === 'li' && kinds[i + 1] === 'blank') {
      const next = kinds.slice(i + 1).find((k) => k !== 'blank');
      if (next === 'li') return false;
    }
  }
  return true;
}

/** The commonmark parser's blocks in our shape, or null where it built something outside our grammar. */
function commonmarkBlocks(markdown: string): MarkdownBlock[] | null {
  const doc = new Parser().parse(markdown);
  const out: MarkdownBlock[] = [];
  for (let b: CmNode | null = doc.firstChild; b; b = b.next) {
    if (b.type === 'heading' && b.level <= 3) out.push({ kind: `h${b.level}` as 'h1', text: source(b, markdown) });
    else if (b.type === 'paragraph') out.push({ kind: 'p', text: inlineText(b) });
    else if (b.type === 'list' && b.listType === 'bullet') {
      const items: string[] = [];
      for (let item = b.firstChild; item; item = item.next) {
        const para = item.firstChild;
        if (!para || para.type !== 'paragraph' || para.next) return null;
        items.push(inlineText(para));
      }
      out.push({ kind: 'ul', items });
    } else return null;
  }
  return out;
}

// Headings keep their marks as written in our grammar, so they compare with the source line.
function source(node: CmNode, markdown: string): string {
  const line = markdown.split('\n')[node.sourcepos[0][0] - 1];
  return line.replace(/^#{1,3} /, '').trimEnd();
}

function inlineText(node: CmNode): string {
  let text = '';
  for (let c = node.firstChild; c; c = c.next) {
    if (c.type === 'text') text += c.literal;
    else if (c.type === 'softbreak' || c.type === 'linebreak') text += ' ';
    else if (c.type === 'code') text += `\`${c.literal}\``;
    else if (c.type === 'strong') text += `**${inlineText(c)}**`;
    else if (c.type === 'emph') text += `*${inlineText(c)}*`;
    else throw new Error(`inline ${c.type} outside the shared grammar`);
  }
  return text;
}

const normalize = (blocks: MarkdownBlock[]) =>
  blocks.map((b) =>
    b.kind === 'ul'
      ? { kind: 'ul', items: b.items.map((i) => i.replace(/\s+/g, ' ').trim()) }
      : { kind: b.kind, text: b.text.replace(/\s+/g, ' ').trim() },
  );
