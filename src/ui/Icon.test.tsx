import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FolderIcon, HistoryIcon, NetworkIcon, XIcon } from './Icon';

describe('Icon', () => {
  it('draws a 16-pixel outline by default, hidden from assistive technology', () => {
    const { container } = render(<FolderIcon />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('16');
    expect(svg.getAttribute('height')).toBe('16');
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('fill')).toBe('none');
    expect(svg.getAttribute('stroke')).toBe('currentColor');
    expect(svg.getAttribute('stroke-width')).toBe('1.6');
    expect(svg.getAttribute('stroke-linecap')).toBe('round');
    expect(svg.getAttribute('stroke-linejoin')).toBe('round');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.querySelector('path')).not.toBeNull();
  });

  it('joins the caller class with its own and passes other properties through', () => {
    const { container } = render(<XIcon size={12} className="text-warn" data-testid="x" />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('12');
    expect(svg.classList.contains('inline-block')).toBe(true);
    expect(svg.classList.contains('shrink-0')).toBe(true);
    expect(svg.classList.contains('text-warn')).toBe(true);
    expect(svg.dataset.testid).toBe('x');
  });

  it('gives each glyph its own drawing', () => {
    const markup = [HistoryIcon, NetworkIcon, FolderIcon].map((G) =>
      render(<G />).container.innerHTML.replace(/class="[^"]*"/, ''),
    );
    expect(new Set(markup).size).toBe(3);
  });
});
