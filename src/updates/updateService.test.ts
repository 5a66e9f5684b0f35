import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { installFakeFacility } from './testFacility';
import {
  NOT_IN_HOST_TEXT,
  NO_PENDING_TEXT,
  checkForUpdate,
  dismissPendingUpdate,
  installUpdate,
} from './updateService';

const facility = installFakeFacility();
const host = window.__VELMAR__;
const outsideHost = () => {
  delete window.__VELMAR__;
};
beforeEach(() => {
  facility.reset();
  window.__VELMAR__ = host;
  dismissPendingUpdate();
});
afterAll(removeFakeBridge);

const cmds = () => facility.calls.map((c) => c.cmd);

describe('checkForUpdate', () => {
  it('answers the offered update', async () => {
    await expect(checkForUpdate()).resolves.toStrictEqual({
      version: '0.13.0',
      currentVersion: '0.12.33',
      notes: 'Faster indexing.',
      date: '2026-12-01T10:00:00Z',
    });
  });

  it('outside the host answers null without asking anything', async () => {
    outsideHost();
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(facility.calls).toEqual([]);
  });

  it('a failed check logs "update check failed", forgets the pending update and answers null', async () => {
    await checkForUpdate();
    facility.checkFails = 'could not fetch https://feed/latest.json: Could not resolve host';
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith('[warn] updater: update check failed', facility.checkFails);
    await expect(installUpdate(() => {})).rejects.toThrow(NO_PENDING_TEXT);
  });

  it('a check that finds nothing forgets the pending update', async () => {
    await checkForUpdate();
    facility.offer = null;
    await expect(checkForUpdate()).resolves.toBeNull();
    await expect(installUpdate(() => {})).rejects.toThrow(NO_PENDING_TEXT);
  });
});

describe('installUpdate', () => {
  it.each([
    [
      'a known size',
      [
        { event: 'Started', data: { contentLength: 3000 } },
        { event: 'Progress', data: { chunkLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 2000 } },
        { event: 'Finished' },
      ],
      [
        [0, 3000],
        [1000, 3000],
        [3000, 3000],
      ],
    ],
    [
      'no size from the server',
      [
        { event: 'Started', data: { contentLength: null } },
        { event: 'Progress', data: { chunkLength: 512 } },
        { event: 'Finished' },
      ],
      [
        [0, undefined],
        [512, undefined],
      ],
    ],
  ] as const)('reports progress for %s, then relaunches', async (_, events, reports) => {
    facility.events = [...events];
    await checkForUpdate();
    const seen: [number, number | undefined][] = [];
    const before = vi.fn(async () => {
      expect(cmds()).toContain('plugin:updater|download_and_install');
      expect(cmds()).not.toContain('plugin:process|restart');
    });
    await installUpdate((d, t) => seen.push([d, t]), before);
    expect(seen).toStrictEqual(reports);
    expect(before).toHaveBeenCalledOnce();
    expect(cmds().at(-1)).toBe('plugin:process|restart');
  });

  it('rejects outside the host and without a pending update', async () => {
    await expect(installUpdate(() => {})).rejects.toThrow(NO_PENDING_TEXT);
    await checkForUpdate();
    dismissPendingUpdate();
    await expect(installUpdate(() => {})).rejects.toThrow(NO_PENDING_TEXT);
    outsideHost();
    await expect(installUpdate(() => {})).rejects.toThrow(NOT_IN_HOST_TEXT);
  });

  it('a refused package rejects with the host text and does not relaunch', async () => {
    await checkForUpdate();
    facility.installFails = "update refused: the signature was made with key 1, not with the updater's key 2";
    await expect(installUpdate(() => {})).rejects.toBe(facility.installFails);
    expect(cmds()).not.toContain('plugin:process|restart');
  });
});
