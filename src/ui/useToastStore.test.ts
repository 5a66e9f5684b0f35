// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showToast, useToastStore } from './useToastStore';

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [], waiting: [], held: 0 });
});
afterEach(() => vi.useRealTimers());

const titles = () => useToastStore.getState().toasts.map((t) => t.title);

describe('toast lifetime', () => {
  it.each<[string, number | null | undefined, number | null]>([
    ['absent', undefined, 6000],
    ['null', null, 6000],
    ['a number', 2500, 2500],
    ['zero (until dismissed)', 0, null],
  ])('ttl %s', (_, ttl_ms, vanishesAt) => {
    showToast({ tone: 'info', title: 't', ttl_ms });
    const horizon = vanishesAt ?? 60_000;
    vi.advanceTimersByTime(horizon - 1);
    expect(titles()).toStrictEqual(['t']);
    vi.advanceTimersByTime(1);
    expect(titles()).toStrictEqual(vanishesAt === null ? ['t'] : []);
  });
});

describe('push and dismiss', () => {
  it('returns a fresh 21-character id and keeps push order', () => {
    const a = showToast({ tone: 'ok', title: 'a' });
    const b = useToastStore.getState().push({ tone: 'ok', title: 'b' });
    expect(a).toHaveLength(21);
    expect(b).not.toBe(a);
    expect(titles()).toStrictEqual(['a', 'b']);
    expect(useToastStore.getState().toasts[0]).toMatchObject({ id: a, tone: 'ok', title: 'a' });
  });

  it('dismissing early leaves the later timer harmless, and equal toasts are not merged', () => {
    const first = showToast({ tone: 'info', title: 'same', ttl_ms: 1000 });
    showToast({ tone: 'info', title: 'same', ttl_ms: 5000 });
    useToastStore.getState().dismiss(first);
    expect(titles()).toStrictEqual(['same']);
    vi.advanceTimersByTime(1000);
    expect(titles()).toStrictEqual(['same']);
  });

  it('an unknown id changes nothing, not even the list identity', () => {
    showToast({ tone: 'info', title: 'x' });
    const before = useToastStore.getState().toasts;
    useToastStore.getState().dismiss('nope');
    expect(useToastStore.getState().toasts).toBe(before);
  });
});

describe('greetings of a newly opened folder', () => {
  it('show one at a time, in their fixed order, each living its own time from when it shows', () => {
    showToast({ tone: 'info', title: 'plain' });
    showToast({ tone: 'info', title: 'tour', greeting: 'tour-offer', ttl_ms: 1000 });
    showToast({ tone: 'info', title: 'detected', greeting: 'detected', ttl_ms: 1000 });
    showToast({ tone: 'info', title: 'check', greeting: 'check-errors', ttl_ms: 1000 });
    // Other notices are not held back.
    showToast({ tone: 'ok', title: 'saved' });
    expect(titles()).toStrictEqual(['plain', 'tour', 'saved']);
    vi.advanceTimersByTime(1000);
    expect(titles()).toStrictEqual(['plain', 'saved', 'check']);
    useToastStore.getState().dismiss(useToastStore.getState().toasts.at(-1)!.id);
    expect(titles()).toStrictEqual(['plain', 'saved', 'detected']);
    vi.advanceTimersByTime(999);
    expect(titles()).toStrictEqual(['plain', 'saved', 'detected']);
    vi.advanceTimersByTime(1);
    expect(titles()).toStrictEqual(['plain', 'saved']);
    expect(useToastStore.getState().waiting).toStrictEqual([]);
  });

  it('wait while another greeting overlay holds them, and a waiting one can be dismissed unseen', () => {
    const release = useToastStore.getState().holdGreetings();
    const tour = showToast({ tone: 'info', title: 'tour', greeting: 'tour-offer', ttl_ms: 500 });
    showToast({ tone: 'info', title: 'detected', greeting: 'detected', ttl_ms: 500 });
    vi.advanceTimersByTime(10_000);
    expect(titles()).toStrictEqual([]);
    useToastStore.getState().dismiss(tour);
    release();
    release();
    expect(titles()).toStrictEqual(['detected']);
    expect(useToastStore.getState().held).toBe(0);
    vi.advanceTimersByTime(500);
    expect(titles()).toStrictEqual([]);
  });

  it('a greeting already up goes back to wait when the banner comes, and lives its whole time after', () => {
    showToast({ tone: 'info', title: 'tour', greeting: 'tour-offer', ttl_ms: 1000 });
    vi.advanceTimersByTime(600);
    const release = useToastStore.getState().holdGreetings();
    expect(titles()).toStrictEqual([]);
    vi.advanceTimersByTime(5000);
    expect(useToastStore.getState().waiting.map((t) => t.title)).toStrictEqual(['tour']);
    release();
    expect(titles()).toStrictEqual(['tour']);
    // The first showing's timer is spent without effect; the new one runs its full second.
    vi.advanceTimersByTime(999);
    expect(titles()).toStrictEqual(['tour']);
    vi.advanceTimersByTime(1);
    expect(titles()).toStrictEqual([]);
  });
});
