// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../ui/useToastStore';
import { RunStopped } from './stop';
import { PACED_CHARS, paceStream, type PacePhase } from './streamPacer';
import type { ProviderEvent } from './types';

/** A provider stream the test feeds by hand. */
function channel() {
  const queue: (ProviderEvent | { throw: unknown } | null)[] = [];
  let wake: (() => void) | undefined;
  const put = (item: ProviderEvent | { throw: unknown } | null) => {
    queue.push(item);
    wake?.();
  };
  async function* events(): AsyncGenerator<ProviderEvent> {
    for (;;) {
      while (!queue.length) await new Promise<void>((r) => (wake = r));
      const item = queue.shift()!;
      if (item === null) return;
      if ('throw' in item) throw item.throw;
      yield item;
    }
  }
  return {
    events: events(),
    text: (text: string) => put({ kind: 'text', text }),
    done: (usage?: { inputTokens: number; outputTokens: number }) => put({ kind: 'done', ...(usage ? { usage } : {}) }),
    error: (e: Omit<Extract<ProviderEvent, { kind: 'error' }>, 'kind'>) => put({ kind: 'error', ...e }),
    fail: (err: unknown) => put({ throw: err }),
    end: () => put(null),
  };
}

function run(events: AsyncIterable<ProviderEvent>, options = {}) {
  const pieces: string[] = [];
  const phases: PacePhase[] = [];
  const result = paceStream(events, { onText: (t) => pieces.push(t), onPhase: (p) => phases.push(p) }, options);
  let settled: { ok: boolean; value: unknown } | undefined;
  result.then(
    (value) => (settled = { ok: true, value }),
    (value) => (settled = { ok: false, value }),
  );
  return { pieces, phases, result, settled: () => settled };
}

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('paceStream', () => {
  it('a 10-character answer that arrives at once waits for the end, then shows 6 and 4 on two ticks', async () => {
    const c = channel();
    const r = run(c.events);
    c.text('abcdefghij');
    await advance(0);
    expect(r.phases).toEqual(['thinking']);
    c.done();
    c.end();
    await advance(0);
    expect(r.phases).toEqual(['thinking', 'streaming']);
    expect(r.pieces).toEqual([]);
    await advance(16);
    expect(r.pieces).toEqual(['abcdef']);
    await advance(16);
    expect(r.pieces).toEqual(['abcdef', 'ghij']);
    expect(r.phases).toEqual(['thinking', 'streaming', 'done']);
    expect(await r.result).toEqual({ text: 'abcdefghij' });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stays thinking before 600 ms even with 20 characters pending, and starts on the next text after that', async () => {
    const c = channel();
    const r = run(c.events);
    c.text('0123456789');
    await advance(50);
    c.text('0123456789');
    await advance(50);
    expect(r.phases).toEqual(['thinking']);
    await advance(600); // t = 700: no text arrived, so nothing is tested
    expect(r.phases).toEqual(['thinking']);
    expect(r.pieces).toEqual([]);
    c.text('!');
    await advance(0);
    expect(r.phases).toEqual(['thinking', 'streaming']);
    await advance(16);
    expect(r.pieces).toEqual(['012345']);
  });

  it('does not start after 600 ms while fewer than 20 characters are pending', async () => {
    const c = channel();
    const r = run(c.events);
    await advance(700);
    c.text('x'.repeat(19));
    await advance(100);
    expect(r.phases).toEqual(['thinking']);
    c.text('y');
    await advance(0);
    expect(r.phases).toEqual(['thinking', 'streaming']);
  });

  it('a done without text goes to streaming and done within one tick, with the usage', async () => {
    const c = channel();
    const r = run(c.events);
    c.done({ inputTokens: 3, outputTokens: 0 });
    c.end();
    await advance(16);
    expect(r.phases).toEqual(['thinking', 'streaming', 'done']);
    expect(r.pieces).toEqual([]);
    expect(await r.result).toEqual({ text: '', usage: { inputTokens: 3, outputTokens: 0 } });
  });

  it('releases about 6 characters per tick whatever the burst size, and no burst builds up while idle', async () => {
    const c = channel();
    const r = run(c.events);
    await advance(600);
    c.text('a'.repeat(24));
    await advance(16 * 4);
    expect(r.pieces).toEqual(['aaaaaa', 'aaaaaa', 'aaaaaa', 'aaaaaa']);
    await advance(1000); // idle: nothing pending
    c.text('b'.repeat(100));
    await advance(16);
    expect(r.pieces.at(-1)).toBe('bbbbbb');
    c.done();
    c.end();
    await advance(16 * 17);
    expect(r.pieces.join('')).toBe('a'.repeat(24) + 'b'.repeat(100));
    expect(r.pieces.every((p) => p.length <= 6)).toBe(true);
    expect(await r.result).toEqual({ text: 'a'.repeat(24) + 'b'.repeat(100) });
  });

  it.each([
    [1000, 16],
    [100, 1],
    [50, 0],
  ])('at %i characters per second a tick releases %i', async (charsPerSecond, perTick) => {
    const c = channel();
    const r = run(c.events, { charsPerSecond, minThinkingMs: 0, minBufferToStart: 1 });
    c.text('z'.repeat(40));
    await advance(16);
    expect(r.pieces.join('').length).toBe(perTick);
  });

  it('keeps UTF-16 pieces that split a surrogate pair, whose concatenation is the whole text', async () => {
    const c = channel();
    const r = run(c.events);
    const text = '😀'.repeat(7);
    c.text(text);
    c.done();
    c.end();
    await advance(16 * 4);
    expect(r.pieces[0]).toHaveLength(6);
    expect(r.pieces.join('')).toBe(text);
    expect(((await r.result) as { text: string }).text).toBe(text);
  });

  it.each([
    ['many small chunks, each piece spanning several', 7, 20_000],
    ['a few large chunks, each spanning several pieces', 25_000, 6],
  ])('releases %s exactly as received, a tick’s worth at a time', async (_, size, chunks) => {
    const c = channel();
    // 1,000 characters per 16 ms tick, all of the text paced.
    const r = run(c.events, { charsPerSecond: 62_500, minThinkingMs: 0, pacedChars: Infinity });
    let whole = '';
    for (let i = 0; i < chunks; i++) {
      const chunk = String.fromCharCode(97 + (i % 26)).repeat(size - 1) + '|';
      whole += chunk;
      c.text(chunk);
    }
    await advance(0);
    c.done();
    c.end();
    await advance(16 * (whole.length / 1000 + 4));
    expect(r.pieces.join('')).toBe(whole);
    expect(Math.max(...r.pieces.map((p) => p.length))).toBeLessThanOrEqual(1000);
    expect(r.pieces.length).toBeGreaterThanOrEqual(whole.length / 1000);
    expect(((await r.result) as { text: string }).text).toBe(whole);
  });
  it('an error after some text stops at once, shows the rate-limit notice and fails with the text', async () => {
    useToastStore.setState({ toasts: [] });
    const c = channel();
    const r = run(c.events);
    await advance(600);
    c.text('x'.repeat(40));
    await advance(16);
    expect(r.pieces).toEqual(['xxxxxx']);
    c.error({ error: 'Rate limit hit — slow down', code: 'rate_limited' });
    await advance(0);
    expect(r.settled()).toEqual({ ok: false, value: new Error('Rate limit hit — slow down') });
    await advance(500);
    expect(r.pieces).toEqual(['xxxxxx']);
    expect(r.phases).toEqual(['thinking', 'streaming']);
    expect(useToastStore.getState().toasts.map((n) => n.title)).toEqual(['Rate limit hit']);
  });

  it('an ordinary error shows no notice', async () => {
    useToastStore.setState({ toasts: [] });
    const c = channel();
    const r = run(c.events);
    c.error({ error: '500 boom' });
    await expect(r.result).rejects.toThrow('500 boom');
    expect(useToastStore.getState().toasts).toEqual([]);
  });

  it('something thrown by the sequence itself is passed on unchanged and stops the timer', async () => {
    const c = channel();
    const r = run(c.events);
    await advance(600);
    c.text('y'.repeat(30));
    await advance(16);
    const boom = { reason: 'not even an Error' };
    c.fail(boom);
    await advance(0);
    expect(r.settled()).toEqual({ ok: false, value: boom });
    expect(r.settled()!.value).toBe(boom);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a sequence that ends without done or error fails instead of waiting forever', async () => {
    const c = channel();
    const r = run(c.events);
    c.text('half');
    c.end();
    await advance(0);
    expect(r.settled()).toEqual({ ok: false, value: new Error('stream ended before completion') });
  });

  describe('with an abort signal', () => {
    // Each case brings the pacer to a point, aborts, and then offers more text and time.
    it.each([
      {
        name: 'while thinking, before any text',
        before: async (c: ReturnType<typeof channel>) => {
          c.text('abc');
          await advance(100);
        },
        shownBefore: '',
      },
      {
        name: 'while streaming, with text still arriving',
        before: async (c: ReturnType<typeof channel>) => {
          await advance(600);
          c.text('x'.repeat(40));
          await advance(32);
        },
        shownBefore: 'x'.repeat(12),
      },
      {
        name: 'when the stream has ended and only pacing remains',
        before: async (c: ReturnType<typeof channel>) => {
          await advance(600);
          c.text('y'.repeat(60));
          c.done();
          c.end();
          await advance(16);
        },
        shownBefore: 'y'.repeat(6),
      },
    ])('aborting $name stops the timer, hands out nothing more and fails', async ({ before, shownBefore }) => {
      const c = channel();
      const aborter = new AbortController();
      const r = run(c.events, { signal: aborter.signal });
      await before(c);
      expect(r.pieces.join('')).toBe(shownBefore);
      aborter.abort();
      await advance(0);
      expect(r.settled()).toEqual({ ok: false, value: expect.any(RunStopped) });
      expect(vi.getTimerCount()).toBe(0);
      c.text('late');
      c.done();
      c.end();
      await advance(1000);
      expect(r.pieces.join('')).toBe(shownBefore);
      expect(r.phases).not.toContain('done');
    });

    it('an error event that arrives after the abort raises no notice', async () => {
      useToastStore.setState({ toasts: [] });
      const c = channel();
      const aborter = new AbortController();
      const r = run(c.events, { signal: aborter.signal });
      aborter.abort();
      c.error({ error: 'slow', code: 'rate_limited' });
      await advance(0);
      expect(r.settled()).toEqual({ ok: false, value: expect.any(RunStopped) });
      expect(useToastStore.getState().toasts).toEqual([]);
    });

    it("the adapter's aborted event is a stop, not an error: no notice, and the call fails with RunStopped", async () => {
      useToastStore.setState({ toasts: [] });
      const c = channel();
      const r = run(c.events);
      c.text('partial');
      c.error({ error: 'Stopped.', code: 'aborted' });
      await advance(0);
      expect(r.settled()).toEqual({ ok: false, value: expect.any(RunStopped) });
      expect(useToastStore.getState().toasts).toEqual([]);
      expect(vi.getTimerCount()).toBe(0);
    });

    it('a signal aborted before the call fails it at once, without a phase', async () => {
      const c = channel();
      const aborter = new AbortController();
      aborter.abort();
      const r = run(c.events, { signal: aborter.signal });
      await advance(0);
      expect(r.settled()).toEqual({ ok: false, value: expect.any(RunStopped) });
      expect(r.phases).toEqual([]);
    });

    it('a signal that never fires changes nothing', async () => {
      const c = channel();
      const r = run(c.events, { signal: new AbortController().signal });
      c.text('abcdefghij');
      c.done({ inputTokens: 1, outputTokens: 2 });
      c.end();
      await advance(64);
      expect(r.settled()).toEqual({
        ok: true,
        value: { text: 'abcdefghij', usage: { inputTokens: 1, outputTokens: 2 } },
      });
      expect(r.pieces).toEqual(['abcdef', 'ghij']);
      expect(r.phases).toEqual(['thinking', 'streaming', 'done']);
    });
  });
  it('types out only the first PACED_CHARS characters and hands on all the rest at the next tick', async () => {
    const c = channel();
    const r = run(c.events);
    const whole = 'word '.repeat(220_000);
    for (let at = 0; at < whole.length; at += 4096) c.text(whole.slice(at, at + 4096));
    c.done();
    c.end();
    await advance(0);
    // 6 characters a tick: the paced part takes PACED_CHARS / 6 ticks.
    const pacedMs = Math.ceil(PACED_CHARS / 6) * 16;
    await advance(pacedMs - 160);
    expect(r.settled()).toBeUndefined();
    expect(r.pieces.every((p) => p.length <= 6)).toBe(true);
    await advance(160);
    expect(r.pieces.join('')).toBe(whole.slice(0, PACED_CHARS));
    await advance(16);
    expect(r.pieces.at(-1)).toBe(whole.slice(PACED_CHARS));
    expect(r.pieces.join('')).toBe(whole);
    expect(r.phases).toEqual(['thinking', 'streaming', 'done']);
    expect(await r.result).toEqual({ text: whole });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('text that comes after the paced part is handed on at the tick after it comes', async () => {
    const c = channel();
    const r = run(c.events);
    c.text('x'.repeat(PACED_CHARS + 10));
    await advance(700);
    c.text('y');
    await advance(Math.ceil(PACED_CHARS / 6) * 16 + 16);
    expect(r.pieces.join('')).toBe('x'.repeat(PACED_CHARS + 10) + 'y');
    c.text('late');
    await advance(16);
    expect(r.pieces.at(-1)).toBe('late');
    c.done();
    c.end();
    await advance(16);
    expect(r.phases.at(-1)).toBe('done');
  });
});
