// A stand-in for the shell's update and process facilities behind the fake bridge, for the
// update notice's tests. The event module subscribes to the bridge once per page, so one bridge
// serves a whole test file; `reset` clears it between tests.
import { deferred, installFakeBridge } from '../test/fakeBridge';
import { DOWNLOAD_EVENT, type DownloadEvent, type UpdateMetadata } from '../shell/updater';

export interface FakeFacility {
  offer: UpdateMetadata | null;
  /** The check rejects with this text. */
  checkFails: string | null;
  /** Sent during download_and_install, in order. */
  events: DownloadEvent[];
  /** download_and_install rejects with this text. */
  installFails: string | null;
  /** While set, download_and_install waits for it after sending its events. */
  hold: ReturnType<typeof deferred> | null;
  calls: { cmd: string; args: Record<string, unknown> | undefined }[];
  reset(): void;
}

export const OFFER: UpdateMetadata = {
  rid: 1,
  version: '0.13.0',
  currentVersion: '0.12.33',
  date: '2026-12-01T10:00:00Z',
  body: 'Faster indexing.',
};

export function installFakeFacility(): FakeFacility {
  const f: FakeFacility = {
    offer: OFFER,
    checkFails: null,
    events: [],
    installFails: null,
    hold: null,
    calls: [],
    reset() {
      f.offer = OFFER;
      f.checkFails = null;
      f.events = [];
      f.installFails = null;
      f.hold = null;
      host.calls.length = 0;
    },
  };
  const host = installFakeBridge(async (cmd, args) => {
    if (cmd === 'plugin:updater|check') {
      if (f.checkFails) throw f.checkFails;
      return f.offer;
    }
    if (cmd === 'plugin:updater|download_and_install') {
      for (const e of f.events) host.deliver(DOWNLOAD_EVENT, { rid: args?.rid, ...e });
      if (f.hold) await f.hold.promise;
      if (f.installFails) throw f.installFails;
      return null;
    }
    // restart: the fake process survives it, as a relaunch that did not happen would.
    return null;
  });
  f.calls = host.calls;
  return f;
}
