// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { abortableDelay, checkpointLabel, reviewerUnavailable, withReviewerRetries } from './runComposer';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('checkpointLabel', () => {
  it.each([
    ['a short request', '  make the button blue ', 'Composer: make the button blue'],
    ['exactly 60 characters', 'x'.repeat(60), `Composer: ${'x'.repeat(60)}`],
    ['a 100-character request', 'abcdefghij'.repeat(10), `Composer: ${'abcdefghij'.repeat(6)}…`],
    [
      'line breaks and runs of blanks',
      'first line\n\n  second\tline\r\nthird',
      'Composer: first line second line third',
    ],
    ['characters outside the basic plane', `${'😀'.repeat(61)}`, `Composer: ${'😀'.repeat(60)}…`],
  ])('%s', (_, intent, label) => {
    expect(checkpointLabel(intent)).toBe(label);
  });
});

describe('withReviewerRetries', () => {
  const failing = (times: number) => {
    let n = 0;
    return vi.fn(async () => {
      n += 1;
      if (n <= times) throw new Error(`overloaded ${n}`);
      return 'verdict';
    });
  };

  it('waits 500 ms after the first failure and 2,000 ms after the second, logging each', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const attempt = failing(2);
    const run = withReviewerRetries(attempt, new AbortController().signal);
    await vi.advanceTimersByTimeAsync(0);
    expect(attempt).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(499);
    expect(attempt).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempt).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(attempt).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(await run).toBe('verdict');
    expect(attempt).toHaveBeenCalledTimes(3);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[warn] composer/runner: reviewer attempt 1/3 failed',
      '[warn] composer/runner: reviewer attempt 2/3 failed',
    ]);
  });

  it('after three failures gives the unavailable text with the last error, without a third wait', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const run = withReviewerRetries(failing(3), new AbortController().signal);
    const outcome = run.then(
      () => 'resolved',
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(2500);
    expect(await outcome).toBe(reviewerUnavailable('overloaded 3'));
    expect(reviewerUnavailable('x')).toMatch(
      /^Reviewer unavailable after 3 attempts — patch NOT applied\. .* Last error: x\. Retry, or/,
    );
  });

  it('an abort during the wait ends the run at once, with no further attempt', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const ctl = new AbortController();
    const attempt = failing(3);
    const outcome = withReviewerRetries(attempt, ctl.signal).then(
      () => 'resolved',
      (e: Error) => e.name,
    );
    await vi.advanceTimersByTimeAsync(200);
    ctl.abort();
    expect(await outcome).toBe('RunStopped');
    await vi.advanceTimersByTimeAsync(5000);
    expect(attempt).toHaveBeenCalledTimes(1);
  });

  it('a failure caused by the abort is neither logged nor retried', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const ctl = new AbortController();
    const attempt = vi.fn(async () => {
      ctl.abort();
      throw new Error('Request was aborted.');
    });
    await expect(withReviewerRetries(attempt, ctl.signal)).rejects.toMatchObject({ name: 'RunStopped' });
    expect(attempt).toHaveBeenCalledTimes(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it('abortableDelay refuses an aborted signal up front', async () => {
    const ctl = new AbortController();
    ctl.abort();
    await expect(abortableDelay(10, ctl.signal)).rejects.toMatchObject({ name: 'RunStopped' });
  });
});
