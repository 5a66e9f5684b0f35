// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_DAILY_TOKEN_CAP, useAutocompleteStore, utcDate } from './useAutocompleteStore';

const initial = useAutocompleteStore.getState();
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-16T23:59:00Z'));
  useAutocompleteStore.setState({ ...initial, tokensTodayDate: utcDate() });
});
afterEach(() => vi.useRealTimers());

const store = () => useAutocompleteStore.getState();

describe('useAutocompleteStore', () => {
  it('starts off, with the 200000 cap and nothing counted', () => {
    expect(initial).toMatchObject({ enabled: false, dailyTokenCap: 200_000, tokensToday: 0 });
    expect(DEFAULT_DAILY_TOKEN_CAP).toBe(200_000);
    expect(store().canRequest()).toBe(false);
    store().setEnabled(true);
    expect(store().canRequest()).toBe(true);
  });

  it.each([
    ['below the cap', 199_000, 500, 199_500, true, true],
    ['landing exactly on the cap', 199_000, 1000, 200_000, true, false],
    ['crossing the cap', 199_900, 500, 200_400, false, false],
    ['zero tokens', 0, 0, 0, true, true],
    ['a count that is not a number adds nothing', 100, Number.NaN, 100, true, true],
  ])('%s', (_name, before, add, after, within, canAfter) => {
    store().setEnabled(true);
    useAutocompleteStore.setState({ tokensToday: before });
    expect(store().recordUsage(add)).toBe(within);
    expect(store().tokensToday).toBe(after);
    expect(store().canRequest()).toBe(canAfter);
  });

  it('the count restarts with the first call of a new UTC day', () => {
    store().setEnabled(true);
    store().recordUsage(200_000);
    expect(store().canRequest()).toBe(false);
    // Past midnight UTC, whatever the local zone: a count from yesterday no longer blocks.
    vi.setSystemTime(new Date('2026-12-17T00:00:30Z'));
    expect(store().canRequest()).toBe(true);
    expect(store().tokensTodayDate).toBe('2026-12-16');
    expect(store().recordUsage(40)).toBe(true);
    expect(store()).toMatchObject({ tokensToday: 40, tokensTodayDate: '2026-12-17' });
  });

  it('a smaller cap set later applies at once', () => {
    store().setEnabled(true);
    store().recordUsage(600);
    useAutocompleteStore.setState({ dailyTokenCap: 500 });
    expect(store().canRequest()).toBe(false);
  });

  it.each([
    ['2026-12-16T23:59:59.999Z', '2026-12-16'],
    ['2026-12-17T00:00:00.000Z', '2026-12-17'],
    ['2024-02-29T12:00:00Z', '2024-02-29'],
  ])('utcDate(%s) is %s', (iso, day) => {
    expect(utcDate(Date.parse(iso))).toBe(day);
  });
});
