import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MarkdownView } from './MarkdownView';

const ALLOWED = new Set(['H1', 'H2', 'H3', 'UL', 'LI', 'P', 'STRONG', 'CODE', 'EM']);
const MEGA = 'x'.repeat(1 << 20);

const PAYLOADS: [string, string, string][] = [
  ['a script tag', '<script>window.__pwned = 1</script>', '<script>window.__pwned = 1</script>'],
  [
    'an image with an error handler',
    '## <img src=x onerror="window.__pwned=1">',
    '<img src=x onerror="window.__pwned=1">',
  ],
  ['a textarea close', '</textarea><b>bold?</b>', '</textarea><b>bold?</b>'],
  ['a javascript link', '- [x](javascript:alert(1))', '[x](javascript:alert(1))'],
  ['markup inside bold', '**<b>x</b>**', '<b>x</b>'],
  ['an HTML comment and entity', '<!-- c --> &lt;b&gt; &amp;', '<!-- c --> &lt;b&gt; &amp;'],
  ['a one-megabyte line', MEGA, MEGA],
  ['a long run of asterisks', '*'.repeat(100_000), '*'.repeat(100_000)],
  ['a long run of back-quotes', '`'.repeat(100_000), '`'.repeat(100_000)],
  ['lone surrogates', 'a\uD800b\uDFFFc', 'a\uD800b\uDFFFc'],
  ['a right-to-left override', 'safe\u202Egnp.exe', 'safe\u202Egnp.exe'],
];

describe('MarkdownView with hostile model output', () => {
  it.each(PAYLOADS)('%s renders as text only', (_, markdown, text) => {
    render(<MarkdownView markdown={markdown} />);
    const view = screen.getByTestId('markdown-view');
    for (const el of view.querySelectorAll('*')) {
      expect(ALLOWED.has(el.tagName), el.tagName).toBe(true);
      expect([...el.attributes].map((a) => a.name).filter((n) => n !== 'class')).toEqual([]);
    }
    expect(view.textContent).toContain(text);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('renders each block kind with its element and inline runs as strong, code and em', () => {
    render(<MarkdownView markdown={'# T\n## S\n### U\n- **b** and `c`\n\nsome *i* text'} />);
    const view = screen.getByTestId('markdown-view');
    expect([...view.children].map((el) => el.tagName)).toEqual(['H1', 'H2', 'H3', 'UL', 'P']);
    expect(view.querySelector('li strong')?.textContent).toBe('b');
    expect(view.querySelector('li code')?.textContent).toBe('c');
    expect(view.querySelector('p em')?.textContent).toBe('i');
  });
});
