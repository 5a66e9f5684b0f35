import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DOT_STEP_MS, WorkingIndicator } from './WorkingIndicator';

afterEach(() => vi.useRealTimers());

describe('WorkingIndicator', () => {
  it('labels itself and cycles 0 to 3 dots, wrapping to 0', () => {
    vi.useFakeTimers();
    render(<WorkingIndicator label="indexing" />);
    expect(screen.getByLabelText('indexing in progress')).toBeInTheDocument();
    const dots = () => screen.getByTestId('working-dots').textContent;
    const seen = [dots()];
    for (let i = 0; i < 4; i++) {
      act(() => void vi.advanceTimersByTime(DOT_STEP_MS));
      seen.push(dots());
    }
    expect(seen).toStrictEqual(['', '·', '··', '···', '']);
  });

  it('uses the default label and clears its timer on unmount', () => {
    vi.useFakeTimers();
    const { unmount } = render(<WorkingIndicator />);
    expect(screen.getByLabelText('working in progress')).toBeInTheDocument();
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
