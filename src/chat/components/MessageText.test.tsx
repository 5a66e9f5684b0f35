import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatCardHandlers as CardHandlers } from '../cardHandlers';
import { useChatStore } from '../useChatStore';
import { MessageBubble } from './MessageBubble';
import { MessageList } from './MessageList';
import { TEXT_CUT, blockEnd } from '../../ui/textCut';

const handlers: CardHandlers = {
  onApprovePlan: vi.fn(),
  onRejectPlan: vi.fn(),
  onApplyPatch: vi.fn(),
  onRejectPatch: vi.fn(),
  onRevertCheckpoint: vi.fn(),
  onExplainFailure: vi.fn(),
  onPickDebugFix: vi.fn(),
};

const prose = (n: number) =>
  'The fox reads src/app/page.tsx and explains it, line by line.\n'.repeat(Math.ceil(n / 62)).slice(0, n);
const shownText = () => screen.getByTestId('message-text').textContent ?? '';
const frames = async (n: number) => {
  for (let i = 0; i < n; i++) await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
};

afterEach(() => useChatStore.getState().reset());

describe('a long message text', () => {
  it.each([
    ['exactly at the cut', TEXT_CUT, false],
    ['one character past it', TEXT_CUT + 1, true],
  ])('%s: cut %s', (_, length, cut) => {
    const text = 'x'.repeat(length);
    render(<MessageBubble message={{ id: 'a', role: 'assistant', content: text }} />);
    expect(screen.queryByTestId('message-cut') !== null).toBe(cut);
    expect(shownText().length).toBe(cut ? TEXT_CUT : length);
  });

  it.each([
    ['prose', prose(5 * TEXT_CUT + 123)],
    ['one long line', 'word '.repeat(TEXT_CUT + 999)],
  ])(
    'of %s shows its first block, and all of it after "Show all", then the cut again after "Show less"',
    async (_, text) => {
      render(<MessageBubble message={{ id: 'a', role: 'user', content: text }} />);
      const first = shownText();
      expect(text.startsWith(first)).toBe(true);
      expect(first.length).toBeGreaterThan(TEXT_CUT / 2);
      expect(first.length).toBeLessThanOrEqual(TEXT_CUT);
      const cut = screen.getByTestId('message-cut');
      expect(cut.getAttribute('data-full-length')).toBe(String(text.length));
      expect(cut).toHaveTextContent(
        `Showing ${first.length.toLocaleString('en-US')} of ${text.length.toLocaleString('en-US')} characters`,
      );

      fireEvent.click(screen.getByRole('button', { name: 'Show all' }));
      await frames(10);
      expect(shownText()).toBe(text);
      expect(cut).toHaveTextContent(`All ${text.length.toLocaleString('en-US')} characters shown`);

      fireEvent.click(screen.getByRole('button', { name: 'Show less' }));
      expect(shownText()).toBe(first);
      expect(screen.getByRole('button', { name: 'Show all' })).toBeInTheDocument();
    },
  );

  it('unfolds a few blocks per frame, not all at once', async () => {
    const text = 'y'.repeat(40 * TEXT_CUT);
    render(<MessageBubble message={{ id: 'a', role: 'assistant', content: text }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Show all' }));
    await frames(1);
    const after1 = shownText().length;
    expect(after1).toBeGreaterThan(TEXT_CUT);
    expect(after1).toBeLessThan(text.length);
    await frames(20);
    expect(shownText().length).toBe(text.length);
  });

  it('while it streams, the store keeps the whole answer and the list shows its cut with the growing size', () => {
    const { rerender } = render(<MessageList messages={useChatStore.getState().messages} handlers={handlers} />);
    const chat = useChatStore.getState();
    act(() => {
      chat.appendUser('write a lot');
      chat.beginAssistant('anthropic', 'm');
    });
    const whole = prose(3 * TEXT_CUT);
    for (let at = 0; at < whole.length; at += 4096) {
      act(() => useChatStore.getState().appendAssistantChunk(whole.slice(at, at + 4096)));
      rerender(<MessageList messages={useChatStore.getState().messages} handlers={handlers} />);
    }
    act(() => useChatStore.getState().endAssistant());
    rerender(<MessageList messages={useChatStore.getState().messages} handlers={handlers} />);
    expect(useChatStore.getState().messages[1].content).toBe(whole);
    const answer = screen.getByTestId('assistant-message');
    expect(answer.querySelector('[data-testid="message-text"]')!.textContent!.length).toBeLessThanOrEqual(TEXT_CUT);
    expect(answer.querySelector('[data-testid="message-cut"]')!.getAttribute('data-full-length')).toBe(
      String(whole.length),
    );
  });

  it('past the cut, streamed, is not read again per update: no string method runs over the whole answer', () => {
    const { rerender } = render(<MessageList messages={useChatStore.getState().messages} handlers={handlers} />);
    act(() => {
      useChatStore.getState().appendUser('write a lot');
      useChatStore.getState().beginAssistant('anthropic', 'm');
    });
    const whole = prose(4 * TEXT_CUT);
    const methods = [
      'startsWith',
      'endsWith',
      'slice',
      'substring',
      'indexOf',
      'lastIndexOf',
      'charCodeAt',
      'includes',
    ];
    const spies = methods.map((m) => vi.spyOn(String.prototype, m as 'slice'));
    const longest = () => {
      let n = 0;
      for (const spy of spies) for (const self of spy.mock.contexts) n = Math.max(n, String(self).length);
      for (const spy of spies) spy.mockClear();
      return n;
    };
    let most = 0;
    for (let at = 0; at < whole.length; at += 512) {
      act(() => useChatStore.getState().appendAssistantChunk(whole.slice(at, at + 512)));
      longest();
      rerender(<MessageList messages={useChatStore.getState().messages} handlers={handlers} />);
      if (at > 2 * TEXT_CUT) most = Math.max(most, longest());
    }
    for (const spy of spies) spy.mockRestore();
    expect(most).toBeLessThanOrEqual(TEXT_CUT);
    expect(screen.getByTestId('message-cut').getAttribute('data-full-length')).toBe(String(whole.length));
  });

  // A node given a whole new value is laid out again whole; one edited at its end is laid out from
  // there on. Every frame of a stream used to give the first block's node the whole text again.
  it.each([
    ['its first block, across the cut', false],
    ['the last block, once "Show all" unfolded the rest', true],
  ])('streamed into %s, keeps one text node per block and only adds to or cuts its end', async (_, all) => {
    const { rerender } = render(<MessageList messages={useChatStore.getState().messages} handlers={handlers} />);
    act(() => {
      useChatStore.getState().appendUser('write a lot');
      useChatStore.getState().beginAssistant('anthropic', 'm');
    });
    const whole = prose(3 * TEXT_CUT + 777);
    const answer = () => screen.getByTestId('assistant-message').querySelector('[data-testid="message-text"]')!;
    const stream = (from: number, to: number) => {
      for (let at = from; at < to; at += 700) {
        act(() => useChatStore.getState().appendAssistantChunk(whole.slice(at, Math.min(at + 700, to))));
        rerender(<MessageList messages={useChatStore.getState().messages} handlers={handlers} />);
        const walk = document.createTreeWalker(answer(), NodeFilter.SHOW_TEXT);
        let last: Text | null = null;
        while (walk.nextNode()) {
          last = walk.currentNode as Text;
          expect([...last.parentNode!.childNodes].filter((n) => n instanceof Text)).toEqual([last]);
        }
        trail.push(last!);
      }
    };
    const trail: Text[] = [];
    const setters = [
      vi.spyOn(Node.prototype, 'nodeValue', 'set'),
      vi.spyOn(Node.prototype, 'textContent', 'set'),
      vi.spyOn(CharacterData.prototype, 'data', 'set'),
    ];
    const start = all ? 2 * TEXT_CUT + 1 : 0;
    try {
      if (all) {
        stream(0, start);
        fireEvent.click(screen.getByRole('button', { name: 'Show all' }));
        await frames(3);
        trail.length = 0;
        for (const spy of setters) spy.mockClear();
      }
      stream(start, whole.length);
      // The line under the text says how much is shown; React sets that one whole, as it should.
      const wholeValues = setters
        .flatMap((spy) => spy.mock.contexts)
        .filter((node) => node instanceof Text && !node.parentElement?.closest('[data-testid="message-cut"]'));
      expect(wholeValues).toEqual([]);
    } finally {
      for (const spy of setters) spy.mockRestore();
    }
    const shown = answer().textContent;
    if (all) {
      expect(shown).toBe(whole);
      // The block streamed into stays one node until the next block opens.
      const lastBlockStart = whole.length - (whole.length % TEXT_CUT);
      expect(new Set(trail.slice(0, Math.floor((lastBlockStart - start) / 700))).size).toBe(1);
    } else {
      expect(shown).toBe(whole.slice(0, blockEnd(whole, 0)));
      expect(new Set(trail).size).toBe(1);
    }
  });
});
