import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AgentStatusIndicator, DEFAULT_PHRASES, WORKING_PHRASES, workingPhrasesFor } from './AgentStatusIndicator';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const phrase = () => screen.getByRole('status').getAttribute('aria-label');

describe('AgentStatusIndicator', () => {
  it('never changes a single given phrase', () => {
    render(<AgentStatusIndicator agent="planner" phrases={['Only this…']} />);
    act(() => void vi.advanceTimersByTime(10_000));
    expect(phrase()).toBe('Only this…');
  });

  it('cycles the four default phrases every 2,000 ms without a role, wrapping after the last', () => {
    render(<AgentStatusIndicator />);
    const seen = [phrase()];
    for (let i = 0; i < 4; i++) {
      act(() => void vi.advanceTimersByTime(1999));
      expect(phrase()).toBe(seen[seen.length - 1]);
      act(() => void vi.advanceTimersByTime(1));
      seen.push(phrase());
    }
    expect(seen).toEqual([...DEFAULT_PHRASES, DEFAULT_PHRASES[0]]);
  });

  it('cycles the planner phrases for a role outside the table', () => {
    expect(workingPhrasesFor('astrologer')).toBe(WORKING_PHRASES.planner);
    expect(workingPhrasesFor('toString')).toBe(WORKING_PHRASES.planner);
    render(<AgentStatusIndicator agent="astrologer" cycleMs={500} />);
    expect(phrase()).toBe('Drafting the plan…');
    act(() => void vi.advanceTimersByTime(500));
    expect(phrase()).toBe('Picking files to touch…');
  });

  it.each([
    ['sm', 'h-[6px]', 'text-[11px]'],
    ['md', 'h-[8px]', 'text-[13px]'],
    ['lg', 'h-[10px]', 'text-[14px]'],
  ] as const)('size %s', (size, dot, text) => {
    const { container } = render(<AgentStatusIndicator size={size} />);
    expect(container.querySelector(`.${CSS.escape(dot)}`)).not.toBeNull();
    expect(screen.getByText('Thinking…')).toHaveClass(text);
  });
});
