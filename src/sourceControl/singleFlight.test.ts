import { describe, expect, it } from 'vitest';
import { singleFlight, type Outcome } from './singleFlight';

function deferredCalls() {
  const pending: { resolve(v: string): void; reject(e: unknown): void }[] = [];
  const load = () => new Promise<string>((resolve, reject) => pending.push({ resolve, reject }));
  return { pending, load };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('singleFlight', () => {
  it('keeps one call in flight and runs exactly one more for any number of requests meanwhile', async () => {
    const { pending, load } = deferredCalls();
    const applied: Outcome<string>[] = [];
    const f = singleFlight(load, (o) => applied.push(o));
    f.request();
    f.request();
    f.request();
    expect(pending).toHaveLength(1);
    pending[0].resolve('first');
    await flush();
    expect(pending).toHaveLength(2);
    pending[1].resolve('second');
    await flush();
    expect(pending).toHaveLength(2);
    expect(applied).toEqual([
      { ok: true, value: 'first' },
      { ok: true, value: 'second' },
    ]);
  });

  it('restart drops the answer of the call in flight and applies the next one', async () => {
    const { pending, load } = deferredCalls();
    const applied: Outcome<string>[] = [];
    const f = singleFlight(load, (o) => applied.push(o));
    f.request();
    f.restart();
    pending[0].resolve('old root');
    await flush();
    pending[1].reject('new root failed');
    await flush();
    expect(applied).toEqual([{ ok: false, error: 'new root failed' }]);
  });

  it('a load that has nothing to ask makes no call, and stop ends everything', async () => {
    const { pending, load } = deferredCalls();
    let enabled = false;
    const applied: Outcome<string>[] = [];
    const f = singleFlight(() => (enabled ? load() : null), (o) => applied.push(o));
    f.request();
    await flush();
    expect(pending).toHaveLength(0);
    enabled = true;
    f.request();
    f.stop();
    pending[0].resolve('late');
    f.request();
    await flush();
    expect(pending).toHaveLength(1);
    expect(applied).toEqual([]);
  });
});
