import { afterAll, beforeEach, expect, it } from 'vitest';
import { installFakeBridge as installBridge, removeFakeBridge } from '../test/fakeBridge';
import { DOWNLOAD_EVENT, check, type DownloadEvent } from './updater';

// The event module subscribes to the bridge once per page, so one bridge serves the whole file
// and each test sets what it answers.
type Answer = Parameters<typeof installBridge>[0];
let answer: NonNullable<Answer> = () => null;
const bridge = installBridge((c, a) => answer(c, a));
function installFakeBridge(a: NonNullable<Answer>) {
  answer = a;
  return bridge;
}
beforeEach(() => {
  bridge.calls.length = 0;
});
afterAll(removeFakeBridge);

const META = { rid: 7, version: '0.13.0', currentVersion: '0.12.33', date: '2026-12-01', body: 'notes' };

it('check answers null when the feed offers nothing, and an update with its fields when it does', async () => {
  const host = installFakeBridge(() => null);
  await expect(check()).resolves.toBeNull();
  expect(host.calls).toStrictEqual([{ cmd: 'plugin:updater|check', args: {} }]);
  installFakeBridge(() => META);
  const update = await check();
  expect(update).toMatchObject(META);
});

it('check rejects with the host text', async () => {
  installFakeBridge(() => {
    throw 'could not fetch https://feed: timeout';
  });
  await expect(check()).rejects.toBe('could not fetch https://feed: timeout');
});

it.each([
  ['downloadAndInstall', 'plugin:updater|download_and_install'],
  ['download', 'plugin:updater|download'],
] as const)('%s listens before it calls, passes on only its own events, and stops listening', async (method, cmd) => {
  const host = installFakeBridge((c, args) => {
    if (c === 'plugin:updater|check') return META;
    if (c === cmd) {
      host.deliver(DOWNLOAD_EVENT, { rid: 7, event: 'Started', data: { contentLength: 10 } });
      host.deliver(DOWNLOAD_EVENT, { rid: 8, event: 'Progress', data: { chunkLength: 99 } });
      host.deliver(DOWNLOAD_EVENT, { rid: 7, event: 'Progress', data: { chunkLength: 10 } });
      host.deliver(DOWNLOAD_EVENT, { rid: 7, event: 'Finished' });
      expect(args).toStrictEqual({ rid: 7 });
    }
    return null;
  });
  const update = (await check())!;
  const seen: DownloadEvent[] = [];
  await update[method]((e) => seen.push(e));
  expect(seen).toStrictEqual([
    { event: 'Started', data: { contentLength: 10 } },
    { event: 'Progress', data: { chunkLength: 10 } },
    { event: 'Finished' },
  ]);
  expect(host.calls.map((c) => c.cmd)).toStrictEqual([
    'plugin:updater|check',
    'plugin:event|listen',
    cmd,
    'plugin:event|unlisten',
  ]);
});

it('a failed install rejects with the host text and still stops listening', async () => {
  const host = installFakeBridge((c) => {
    if (c === 'plugin:updater|check') return META;
    if (c === 'plugin:updater|download_and_install')
      throw "update refused: the package's signature does not match its contents";
    return null;
  });
  const update = (await check())!;
  await expect(update.downloadAndInstall(() => {})).rejects.toBe(
    "update refused: the package's signature does not match its contents",
  );
  expect(host.calls.at(-1)).toStrictEqual({ cmd: 'plugin:event|unlisten', args: { event: DOWNLOAD_EVENT } });
});

it('install asks for the downloaded update by its id', async () => {
  const host = installFakeBridge((c) => (c === 'plugin:updater|check' ? META : null));
  await (await check())!.install();
  expect(host.calls.at(-1)).toStrictEqual({ cmd: 'plugin:updater|install', args: { rid: 7 } });
});
