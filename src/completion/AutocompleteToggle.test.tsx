import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { AutocompleteToggle, shortTokenCount, toggleTooltip } from './AutocompleteToggle';
import { useAutocompleteStore, utcDate } from './useAutocompleteStore';

const initial = useAutocompleteStore.getState();
beforeEach(() => useAutocompleteStore.setState({ ...initial, tokensTodayDate: utcDate() }));

describe('shortTokenCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1k'],
    [1500, '2k'],
    [1499, '1k'],
    [200_000, '200k'],
    [999_499, '999k'],
    [1_000_000, '1.0M'],
    [2_500_000, '2.5M'],
  ])('%d → %s', (n, text) => expect(shortTokenCount(n)).toBe(text));
});

describe('toggleTooltip', () => {
  it.each([
    [false, 0, 'AI Autocomplete: OFF. Click to turn on — ghost-text suggestions appear as you type.'],
    [true, 1234, 'AI Autocomplete: ON. 1,234 of 200,000 tokens used today. Click to turn off.'],
  ])('on=%s', (on, used, text) => expect(toggleTooltip(on, used, 200_000, 'en-US')).toBe(text));
});

describe('AutocompleteToggle', () => {
  it('flips the switch; on, it shows the counter and the accent dot', () => {
    render(<AutocompleteToggle />);
    const button = screen.getByRole('button', { name: /AI Autocomplete/ });
    expect(button.getAttribute('aria-pressed')).toBe('false');
    expect(button.textContent).toBe('AI Autocomplete');
    expect(button.title).toMatch(/^AI Autocomplete: OFF\./);
    useAutocompleteStore.setState({ tokensToday: 1500 });
    fireEvent.click(button);
    expect(useAutocompleteStore.getState().enabled).toBe(true);
    expect(button.getAttribute('aria-pressed')).toBe('true');
    expect(button.textContent).toBe('AI Autocomplete2k / 200k');
    expect(button.querySelector('.bg-accent')).not.toBeNull();
    expect(button.title).toBe(toggleTooltip(true, 1500, 200_000));
    fireEvent.click(button);
    expect(useAutocompleteStore.getState().enabled).toBe(false);
  });

  it('a count left from an earlier UTC day shows as none used', () => {
    useAutocompleteStore.setState({ enabled: true, tokensToday: 5000, tokensTodayDate: '2000-01-01' });
    render(<AutocompleteToggle />);
    expect(screen.getByRole('button').textContent).toBe('AI Autocomplete0 / 200k');
  });
});
