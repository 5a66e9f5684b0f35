// The shell's update facility: ask the release feed for a newer version, then download, verify
// and install it, with the download's progress as events.
import { invoke } from './core';
import { listen } from './event';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion: string;
  date: string;
  body: string;
}

/** Every download's events come under this name, each carrying the update's id. */
export const DOWNLOAD_EVENT = 'updater:download';

type Raw = DownloadEvent & { rid: number };

export class Update {
  readonly rid: number;
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string;
  readonly body: string;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.version = meta.version;
    this.currentVersion = meta.currentVersion;
    this.date = meta.date;
    this.body = meta.body;
  }

  /** Downloads and verifies the package; nothing is installed yet. */
  download(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    return this.withEvents('plugin:updater|download', onEvent);
  }

  /** Installs what `download` fetched. */
  install(): Promise<void> {
    return invoke<void>('plugin:updater|install', { rid: this.rid });
  }

  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    return this.withEvents('plugin:updater|download_and_install', onEvent);
  }

  private async withEvents(cmd: string, onEvent?: (e: DownloadEvent) => void): Promise<void> {
    // Subscribed before the call, so that "Started" cannot slip past.
    const stop = onEvent
      ? await listen<Raw>(DOWNLOAD_EVENT, (raw) => {
          if (raw?.rid !== this.rid) return;
          const { rid: _rid, ...event } = raw;
          onEvent(event as DownloadEvent);
        })
      : null;
    try {
      await invoke<void>(cmd, { rid: this.rid });
    } finally {
      await stop?.().catch(() => {});
    }
  }
}

/** The newer release the feed offers, or null when there is none. */
export async function check(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>('plugin:updater|check');
  return meta ? new Update(meta) : null;
}
