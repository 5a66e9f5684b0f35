// The Blueprint's Markdown view against markdown-it on a 15 KB Blueprint: parsing into blocks and
// inline runs (what the view renders) against markdown-it's token stream, and against its HTML.
//   npx vite-node bench/brainstorm_markdown.bench.ts [runs]
import MarkdownIt from 'markdown-it';
import { BLUEPRINT_HEADINGS } from '../src/brainstorm/prompt';
import { parseInline, parseMarkdownBlocks } from '../src/brainstorm/markdown';

const RUNS = Number(process.argv[2] ?? 200);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const us = (t: number) => `${(t * 1000).toFixed(0)} µs`;

function blueprint(bytes: number): string {
  const out: string[] = [];
  for (let n = 0; out.join('\n').length < bytes; n++) {
    for (const h of BLUEPRINT_HEADINGS) {
      out.push(h, '', `We will run a **modular monolith** on \`Postgres 16\` (section ${n}), and *not* split services before the team grows past ten engineers.`, '');
      for (let i = 0; i < 4; i++) out.push(`- **Choice ${i}:** \`tool-${i}\` because it fits *this* scale; revisit at 10k users.`);
      out.push('', '### Trade-off', '', 'The bet: one database, one deploy. If write contention shows before month three, we revisit.', '');
    }
  }
  return out.join('\n').slice(0, bytes);
}

function time(fn: () => unknown): number {
  for (let i = 0; i < 20; i++) fn();
  const out: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    fn();
    out.push(performance.now() - t0);
  }
  return median(out);
}

const text = blueprint(15 * 1024);
const md = new MarkdownIt();
const ours = time(() => {
  for (const b of parseMarkdownBlocks(text)) {
    if (b.kind === 'ul') b.items.forEach(parseInline);
    else if (b.kind === 'p') parseInline(b.text);
  }
});
const tokens = time(() => md.parse(text, {}));
const html = time(() => md.render(text));
console.log(`Blueprint of ${text.length} characters, ${parseMarkdownBlocks(text).length} blocks (${RUNS} runs, median)`);
console.log(`  parseMarkdownBlocks + parseInline ${us(ours)}`);
console.log(`  markdown-it parse ${us(tokens)} (ratio ours / theirs ${(ours / tokens).toFixed(2)})`);
console.log(`  markdown-it render ${us(html)} (ratio ours / theirs ${(ours / html).toFixed(2)})`);
