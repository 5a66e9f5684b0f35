import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PromptCoach } from './PromptCoach';
import { computeHints } from './promptCoach';

describe('computeHints', () => {
  it.each([
    ['fix', 'composer', ['no_outcome']],
    ['fix this!', 'ui_element', ['no_outcome']],
    ['fix this button', 'composer', []],
    ['fix app.tsx', 'plan', []],
    ['fix header', 'plan', ['too_short', 'no_file']],
    ['make it look better please, it is really dull', 'plan', ['vague_qualifier', 'no_file']],
    ['make it look better, like Stripe, it is really dull', 'plan', ['no_file']],
    ['use a cleaner card with 12px padding', 'composer', []],
    ['cleaner and sleeker, #1a2b3c', 'ui_element', []],
    ['save the form in src/app/page.tsx', 'plan', ['missing_error_behavior']],
    ['save the form and show a toast on error in `src/form.ts`', 'plan', []],
    ['fix all the bugs in `lib/x`', 'audit', ['implicit_scope']],
    ['audit the whole codebase for leaks in main.rs', 'audit', ['implicit_scope']],
    ['look for any issues in the login code path.', 'fix', ['implicit_scope', 'no_file', 'missing_error_behavior']],
    ['fix all the bugs', 'uat', []],
    ['   ', 'plan', []],
    ['refactor /components/Button to hooks', 'plan', []],
  ])('%j in %s → %j', (prompt, mode, ids) => {
    expect(computeHints(prompt, mode).map((h) => h.id)).toEqual(ids);
  });

  it('labels the vague word as typed and explains it', () => {
    const [h] = computeHints('Make the header Sleek', 'composer');
    expect(h.label).toBe('Define "Sleek"');
    expect(h.explanation).toBe(
      '"Sleek" can mean many different things to the implementer. Pin it to something concrete: a color, a reference app (e.g. "like Linear"), a measurement, or a specific style.',
    );
  });
});

function Harness({ initial, onApply }: { initial: string; onApply: (p: string, t: string) => void }) {
  const [prompt, setPrompt] = useState(initial);
  return (
    <>
      <textarea aria-label="prompt" value={prompt} onChange={(e) => setPrompt(e.target.value)} />
      <PromptCoach
        prompt={prompt}
        mode="plan"
        onApplyHint={(p, t) => {
          onApply(p, t);
          setPrompt(p);
        }}
      />
    </>
  );
}

describe('PromptCoach', () => {
  afterEach(() => vi.useRealTimers());
  const type = (text: string) => fireEvent.change(screen.getByLabelText('prompt'), { target: { value: text } });
  const labels = () =>
    screen
      .queryAllByRole('button')
      .map((b) => b.textContent)
      .filter((t) => t !== '×' && t !== 'hide');

  it('evaluates 400 ms after the last change and clears at once on a blank prompt', () => {
    vi.useFakeTimers();
    render(<Harness initial="" onApply={() => {}} />);
    type('add');
    act(() => void vi.advanceTimersByTime(300));
    type('add search');
    act(() => void vi.advanceTimersByTime(399));
    expect(screen.queryByRole('region', { name: 'Prompt hints' })).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(labels()).toEqual(['Add detail', 'Mention a file?']);
    type('');
    expect(screen.queryByRole('region', { name: 'Prompt hints' })).toBeNull();
  });

  it('applies an insertion, dismisses its chip, and lets it return only after it stopped firing', () => {
    vi.useFakeTimers();
    const onApply = vi.fn();
    render(<Harness initial="add search to the header of the app" onApply={onApply} />);
    act(() => void vi.advanceTimersByTime(400));
    fireEvent.click(screen.getByText('Mention a file?'));
    expect(onApply).toHaveBeenCalledWith('add search to the header of the app in `src/<path>`', ' in `src/<path>`');
    act(() => void vi.advanceTimersByTime(400));
    expect(screen.queryByText('Mention a file?')).toBeNull();
    type('add search to the header of the app, the long way');
    act(() => void vi.advanceTimersByTime(400));
    // The applied text named a file, so the hint stopped firing and its dismissal was forgotten.
    expect(screen.queryByText('Mention a file?')).not.toBeNull();
  });

  it('keeps a dismissed hint away while it keeps firing; hide removes the row', () => {
    vi.useFakeTimers();
    render(<Harness initial="save the profile settings of each user" onApply={() => {}} />);
    act(() => void vi.advanceTimersByTime(400));
    expect(labels()).toEqual(['Mention a file?', 'What on error?']);
    fireEvent.click(screen.getAllByLabelText('Dismiss hint')[1]);
    expect(labels()).toEqual(['Mention a file?']);
    type('save the profile settings of every user');
    act(() => void vi.advanceTimersByTime(400));
    expect(labels()).toEqual(['Mention a file?']);
    expect(screen.getByText('Mention a file?').closest('span')).toHaveAttribute(
      'title',
      expect.stringContaining('fuzzy resolution'),
    );
    fireEvent.click(screen.getByTitle('Hide coach for this session'));
    expect(screen.queryByRole('region', { name: 'Prompt hints' })).toBeNull();
  });
});
