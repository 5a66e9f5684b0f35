import { afterEach, describe, expect, it, vi } from 'vitest';
import { TEARDOWNS, collectSoon } from './collectSoon';

describe('collectSoon', () => {
  afterEach(() => vi.restoreAllMocks());

  it('makes hidden frames, reaches each window while it is attached, and leaves nothing behind', () => {
    const seen: { attached: boolean; hidden: boolean }[] = [];
    vi.spyOn(HTMLIFrameElement.prototype, 'contentWindow', 'get').mockImplementation(function (
      this: HTMLIFrameElement,
    ) {
      seen.push({
        attached: this.isConnected,
        hidden: this.style.display === 'none' && this.getAttribute('aria-hidden') === 'true',
      });
      return null;
    });
    const before = document.body.childElementCount;
    collectSoon();
    expect(seen).toEqual(Array.from({ length: TEARDOWNS }, () => ({ attached: true, hidden: true })));
    expect(document.querySelectorAll('iframe')).toHaveLength(0);
    expect(document.body.childElementCount).toBe(before);
  });

  it('does nothing in a document without a root element', () => {
    const doc = document.implementation.createDocument(null, null);
    expect(() => collectSoon(doc)).not.toThrow();
    expect(doc.childNodes).toHaveLength(0);
  });
});
