// The one record of what was reverted in the open workspace: the chat's result cards and the Time
// Machine both read it, whichever of them reverted. Kept per workspace in the page's storage, so
// it survives a restart.
import { create } from 'zustand';
import type { CheckpointRevertResult } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';

const log = createLogger('patch.revert');

export interface RevertRecord {
  /** The checkpoint the workspace was reverted to. */
  checkpointId: string;
  label: string;
  /** When the revert ran (ms since the epoch). */
  at: number;
  /** That checkpoint and every checkpoint made at or after its time: the applies the revert undid. */
  covered: string[];
  removed: CheckpointRevertResult['removed'];
  kept: CheckpointRevertResult['kept'];
}

export const REVERTS_KEY_PREFIX = 'velmar:reverts:';
const KEPT_RECORDS = 200;

const isText = (v: unknown): v is string => typeof v === 'string';

function readRecord(v: unknown): RevertRecord | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  if (!isText(r.checkpointId) || !Array.isArray(r.covered)) return null;
  return {
    checkpointId: r.checkpointId,
    label: isText(r.label) ? r.label : '',
    at: typeof r.at === 'number' ? r.at : 0,
    covered: r.covered.filter(isText),
    removed: Array.isArray(r.removed) ? r.removed.filter(isText) : [],
    kept: Array.isArray(r.kept)
      ? r.kept.flatMap((k) => (k && isText(k.path) ? [{ path: k.path, reason: isText(k.reason) ? k.reason : '' }] : []))
      : [],
  };
}

function load(root: string | null): RevertRecord[] {
  if (!root) return [];
  try {
    const raw = localStorage.getItem(REVERTS_KEY_PREFIX + root);
    const list: unknown = raw ? JSON.parse(raw) : [];
    return Array.isArray(list) ? list.flatMap((v) => readRecord(v) ?? []) : [];
  } catch (e) {
    log.warn('revert records unreadable; starting empty', e);
    return [];
  }
}

interface RevertState {
  /** The workspace the records belong to. */
  root: string | null;
  records: RevertRecord[];
  /** Records a revert of `root`'s workspace and saves it. */
  add(root: string, record: RevertRecord): void;
  /** Reads the records of `root` again (the store follows the open workspace by itself). */
  follow(root: string | null): void;
}

export const useRevertStore = create<RevertState>((set, get) => ({
  root: null,
  records: [],
  add(root, record) {
    const base = get().root === root ? get().records : load(root);
    const records = [...base, record].slice(-KEPT_RECORDS);
    try {
      localStorage.setItem(REVERTS_KEY_PREFIX + root, JSON.stringify(records));
    } catch (e) {
      log.warn('revert record not saved', e);
    }
    if (get().root === root) set({ records });
  },
  follow(root) {
    set({ root, records: load(root) });
  },
}));

/** The latest revert that undid the apply behind `checkpointId`, if any. */
export function revertOf(records: readonly RevertRecord[], checkpointId: string): RevertRecord | null {
  for (let i = records.length - 1; i >= 0; i--) if (records[i].covered.includes(checkpointId)) return records[i];
  return null;
}

/** The latest revert made to `checkpointId` itself, if any. */
export function revertTo(records: readonly RevertRecord[], checkpointId: string): RevertRecord | null {
  for (let i = records.length - 1; i >= 0; i--) if (records[i].checkpointId === checkpointId) return records[i];
  return null;
}

useRevertStore.getState().follow(useWorkspaceStore.getState().root);
useWorkspaceStore.subscribe((s, prev) => {
  if (s.root !== prev.root) useRevertStore.getState().follow(s.root);
});
