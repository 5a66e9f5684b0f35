import { afterEach, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { LEAVE_FLUSH_BOUND_MS, exit, relaunch, setBeforeLeaving } from './process';

afterEach(() => {
  removeFakeBridge();
  setBeforeLeaving(() => Promise.resolve());
  vi.useRealTimers();
});

const ways: [string, () => Promise<void>, string][] = [
  ['exit', () => exit(0), 'plugin:process|exit'],
  ['relaunch', relaunch, 'plugin:process|restart'],
];

it.each(ways)('%s waits for the pending saves before the process goes', async (_, leave, cmd) => {
  const host = installFakeBridge(() => null);
  const order: string[] = [];
  setBeforeLeaving(async () => {
    await new Promise((r) => setTimeout(r, 20));
    order.push('saved');
  });
  const left = leave().then(() => order.push(host.calls.map((c) => c.cmd).join()));
  await left;
  expect(order).toStrictEqual(['saved', cmd]);
});

it.each(ways)('%s goes after the bound when a save never answers, and when one fails', async (_, leave, cmd) => {
  vi.useFakeTimers();
  const host = installFakeBridge(() => null);
  setBeforeLeaving(() => new Promise(() => {}));
  const left = leave();
  await vi.advanceTimersByTimeAsync(LEAVE_FLUSH_BOUND_MS - 1);
  expect(host.calls).toStrictEqual([]);
  await vi.advanceTimersByTimeAsync(1);
  await left;
  expect(host.calls.map((c) => c.cmd)).toStrictEqual([cmd]);

  setBeforeLeaving(() => Promise.reject(new Error('disk full')));
  await leave();
  expect(host.calls.map((c) => c.cmd)).toStrictEqual([cmd, cmd]);
});
