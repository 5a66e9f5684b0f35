import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { CutText } from './CutText';
import { TEXT_CUT } from './textCut';

const long = (n: number) => 'The fox reads a line.\n'.repeat(Math.ceil(n / 22)).slice(0, n);

describe('CutText, plain', () => {
  // The text node is edited at its end where it can be; whatever the change, it shows the new text.
  it.each([
    ['grows', 'Hello', 'Hello, world'],
    ['loses its end', 'Hello, world', 'Hello'],
    ['changes in the middle', 'Hello, world', 'Hello; world'],
    ['is replaced by a shorter text', '…', 'H'],
    ['is emptied', 'Hello', ''],
    ['starts empty', '', 'Hello'],
    ['passes the cut', long(TEXT_CUT), long(TEXT_CUT + 500)],
    ['falls back within the cut', long(TEXT_CUT + 500), long(TEXT_CUT - 5)],
  ])('%s', (_, before, after) => {
    const view = (text: string) => <CutText text={text} testId="t" cutTestId="c" />;
    const { rerender } = render(view(before));
    rerender(view(after));
    const el = screen.getByTestId('t');
    const shown = after.length > TEXT_CUT ? after.slice(0, after.lastIndexOf('\n', TEXT_CUT - 1) + 1) : after;
    expect(el.textContent).toBe(shown);
    expect(el.children).toHaveLength(0);
    expect([...el.childNodes].every((n) => n instanceof Text)).toBe(true);
    expect(el.childNodes.length).toBeLessThanOrEqual(1);
    expect(screen.queryByTestId('c') !== null).toBe(after.length > TEXT_CUT);
  });
});
