// The page's update service over the shell's update facility: one pending update, kept from the
// last check that found one until it is installed or dismissed.
import { createLogger } from '../lib/logger';
import { bridge } from '../shell/core';
import { relaunch } from '../shell/process';
import { check, type Update } from '../shell/updater';

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string;
  date: string;
}

export type OnProgress = (downloaded: number, total: number | undefined) => void;

export const NOT_IN_HOST_TEXT = 'the updater is unavailable outside the desktop host';
export const NO_PENDING_TEXT = 'no pending update — call checkForUpdate first';

const log = createLogger('updater');

let pending: Update | null = null;

// Asked at call time: the tests install and remove the host's bridge.
const inHost = () => bridge() !== undefined;

export async function checkForUpdate(): Promise<UpdateInfo | null> {
  if (!inHost()) return null;
  try {
    const update = await check();
    pending = update;
    if (!update) return null;
    return {
      version: update.version,
      currentVersion: update.currentVersion,
      notes: update.body ?? '',
      date: update.date ?? '',
    };
  } catch (e) {
    log.warn('update check failed', e);
    pending = null;
    return null;
  }
}

/** `beforeRelaunch` runs once the package is installed, right before the relaunch. */
export async function installUpdate(onProgress: OnProgress, beforeRelaunch?: () => Promise<void>): Promise<void> {
  if (!inHost()) throw new Error(NOT_IN_HOST_TEXT);
  const update = pending;
  if (!update) throw new Error(NO_PENDING_TEXT);
  let downloaded = 0;
  let total: number | undefined;
  await update.downloadAndInstall((e) => {
    if (e.event === 'Started') {
      total = e.data.contentLength ?? undefined;
      downloaded = 0;
      onProgress(0, total);
    } else if (e.event === 'Progress') {
      downloaded += e.data.chunkLength;
      onProgress(downloaded, total);
    }
  });
  await beforeRelaunch?.();
  await relaunch();
}

export function dismissPendingUpdate(): void {
  pending = null;
}
