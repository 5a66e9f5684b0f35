// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { READ_PIECE_BYTES, givingWay, givingWayFetch } from './givingWay';

async function* ready(n: number) {
  // Everything already there: a plain for-await would finish without ever leaving promise jobs.
  for (let i = 0; i < n; i++) yield i;
}

const busy = (ms: number) => {
  const until = performance.now() + ms;
  while (performance.now() < until);
};

describe('givingWay', () => {
  it('passes every event through in order', async () => {
    const got: number[] = [];
    for await (const e of givingWay(ready(1000))) got.push(e);
    expect(got).toEqual(Array.from({ length: 1000 }, (_, i) => i));
  });

  it('lets a task run between slices of a reader that is never made to wait', async () => {
    let ticks = 0;
    const timer = setInterval(() => (ticks += 1), 0);
    const seenAt: number[] = [];
    for await (const e of givingWay(ready(40), undefined, 10)) {
      busy(2);
      seenAt.push(ticks);
      void e;
    }
    clearInterval(timer);
    // 80 ms of work in slices of 10 ms: the timer ran after the first slice, not only after the read.
    expect(seenAt.findIndex((t) => t > 0)).toBeGreaterThan(0);
    expect(seenAt.findIndex((t) => t > 0)).toBeLessThanOrEqual(10);
  });

  it('without it, the same reader starves the timer for the whole read', async () => {
    let ticks = 0;
    const timer = setInterval(() => (ticks += 1), 0);
    const seenAt: number[] = [];
    for await (const e of ready(40)) {
      busy(2);
      seenAt.push(ticks);
      void e;
    }
    clearInterval(timer);
    expect(new Set(seenAt)).toEqual(new Set([0]));
  });

  it('an abort while the reader stands aside ends the read as an abort', async () => {
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 0);
    const got: number[] = [];
    await expect(
      (async () => {
        for await (const e of givingWay(ready(100), controller.signal, 5)) {
          busy(2);
          got.push(e);
        }
      })(),
    ).rejects.toThrow('Request was aborted.');
    expect(got.length).toBeGreaterThan(0);
    expect(got.length).toBeLessThan(100);
  });

  it('a consumer that stops early ends the source', async () => {
    let finished = false;
    async function* source() {
      try {
        for (let i = 0; ; i++) yield i;
      } finally {
        finished = true;
      }
    }
    for await (const e of givingWay(source())) if (e === 3) break;
    expect(finished).toBe(true);
  });
});

describe('givingWayFetch', () => {
  it('hands a body on in pieces of at most 32 KiB, byte for byte, with the status and headers', async () => {
    const bytes = new Uint8Array(200_000).map((_, i) => i % 251);
    const original = globalThis.fetch;
    globalThis.fetch = (async () =>
      new Response(bytes, { status: 201, headers: { 'x-kind': 'test' } })) as typeof fetch;
    try {
      const response = await givingWayFetch('http://127.0.0.1/none');
      expect(response.status).toBe(201);
      expect(response.headers.get('x-kind')).toBe('test');
      const reader = response.body!.getReader();
      const pieces: Uint8Array[] = [];
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        pieces.push(value);
      }
      expect(Math.max(...pieces.map((p) => p.length))).toBeLessThanOrEqual(READ_PIECE_BYTES);
      const joined = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
      pieces.reduce((at, p) => (joined.set(p, at), at + p.length), 0);
      expect(joined).toEqual(bytes);
      expect(pieces.length).toBeGreaterThanOrEqual(Math.ceil(bytes.length / READ_PIECE_BYTES));
    } finally {
      globalThis.fetch = original;
    }
  });
});
