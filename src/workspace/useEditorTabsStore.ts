import { create } from 'zustand';
import { hostCommands, insideHost } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { baseName, isSameOrInside, languageForPath, parentDir } from './language';

const log = createLogger('editor-tabs');

export interface EditorTab {
  path: string;
  name: string;
  language: string;
  /** The text in the editor. */
  content: string;
  /** The text last read from or written to disk. */
  baseline: string;
  /**
   * What a change made outside left on disk, while the tab could not follow it: "changed" when
   * the tab holds unsaved edits over an older text, "deleted" when the file is gone.
   */
  disk?: 'changed' | 'deleted';
}

export interface PendingGoto {
  path: string;
  line: number;
  column: number;
  nonce: number;
}

export interface EditorSelection {
  path: string;
  text: string;
  startLine: number;
  endLine: number;
}

export interface SaveOptions {
  /** Write even though the file on disk is no longer the text this tab last read or wrote. */
  overwrite?: boolean;
}

/** The file changed on disk since the tab last read or wrote it; saving would undo that change. */
export class SaveConflictError extends Error {
  constructor(readonly path: string) {
    super(`${baseName(path)} changed on disk since it was opened`);
    this.name = 'SaveConflictError';
  }
}

export interface EditorTabsState {
  tabs: EditorTab[];
  activePath: string | null;
  pendingGoto: PendingGoto | null;
  cursor: { line: number; column: number } | null;
  selection: EditorSelection | null;
  open(path: string): Promise<void>;
  reload(path: string): Promise<void>;
  /** Reloads the clean tabs among `paths`; resolves to the paths skipped because they hold unsaved edits. */
  reloadClean(paths: readonly string[]): Promise<string[]>;
  /**
   * Follows changes made outside the editor for the tabs at or under `paths`: a clean tab takes
   * the text on disk, a tab with unsaved edits is marked changed on disk, a removed file's tab
   * is marked deleted.
   */
  syncWithDisk(paths: readonly string[]): Promise<void>;
  close(path: string): void;
  closeAll(): void;
  setActive(path: string): void;
  /** Moves a tab to the front of the list, e.g. one chosen from the tab bar's overflow. */
  moveToFront(path: string): void;
  updateContent(path: string, text: string): void;
  save(path?: string, options?: SaveOptions): Promise<void>;
  isDirty(path: string): boolean;
  dirtyTabs(): EditorTab[];
  gotoLine(path: string, line: number, column?: number): Promise<void>;
  clearPendingGoto(): void;
  setCursor(cursor: { line: number; column: number } | null): void;
  setSelection(selection: EditorSelection | null): void;
}

let gotoCounter = 0;

const dirty = (t: EditorTab) => t.content !== t.baseline;

/**
 * Size and modification time of each tab's file when the tab last followed the disk. The watcher
 * names a folder (often the root) for a whole burst, so a tab whose file kept its stamp is not
 * read again. A stamp younger than this is not trusted: a second write in the same millisecond
 * with the same size would look unchanged.
 */
const diskStamps = new Map<string, string>();
export const RACY_STAMP_MS = 2000;

async function stampsOf(paths: readonly string[]): Promise<Map<string, string | null>> {
  const out = new Map<string, string | null>();
  const folders = [...new Set(paths.map(parentDir))];
  await Promise.all(
    folders.map(async (folder) => {
      const entries = await hostCommands.readDir(folder).catch(() => []);
      const now = Date.now();
      for (const e of entries) {
        if (e.is_dir) continue;
        const path = `${folder}/${e.name}`;
        const fresh = e.modified_ms === null || now - e.modified_ms < RACY_STAMP_MS;
        out.set(path, fresh ? null : `${e.size}:${e.modified_ms}`);
      }
    }),
  );
  return out;
}

export const useEditorTabsStore = create<EditorTabsState>()((set, get) => {
  const find = (path: string) => get().tabs.find((t) => t.path === path);
  const patch = (path: string, change: Partial<EditorTab>) =>
    set((s) => ({ tabs: s.tabs.map((t) => (t.path === path ? { ...t, ...change } : t)) }));

  return {
    tabs: [],
    activePath: null,
    pendingGoto: null,
    cursor: null,
    selection: null,

    async open(path) {
      if (find(path)) {
        set({ activePath: path });
        return;
      }
      const text = insideHost ? await hostCommands.readFile(path) : '';
      // Two opens of one path may overlap; the first to finish makes the tab.
      if (!find(path)) {
        const tab: EditorTab = {
          path,
          name: baseName(path),
          language: languageForPath(path),
          content: text,
          baseline: text,
        };
        set((s) => ({ tabs: [...s.tabs, tab] }));
      }
      set({ activePath: path });
    },

    async reload(path) {
      if (!find(path) || !insideHost) return;
      const text = await hostCommands.readFile(path);
      if (find(path)) patch(path, { content: text, baseline: text, disk: undefined });
    },

    async reloadClean(paths) {
      const skipped: string[] = [];
      if (!insideHost) return skipped;
      await Promise.all(
        [...new Set(paths)].map(async (path) => {
          const before = find(path);
          if (!before) return;
          if (dirty(before)) {
            skipped.push(path);
            return;
          }
          let text: string;
          try {
            text = await hostCommands.readFile(path);
          } catch (e) {
            log.warn(`reload failed for ${path}`, e);
            return;
          }
          const now = find(path);
          if (!now) return;
          // Typing that began during the read keeps its edits; the tab is reported instead.
          if (dirty(now)) skipped.push(path);
          else patch(path, { content: text, baseline: text });
        }),
      );
      const order = new Map(paths.map((p, i) => [p, i]));
      return skipped.sort((a, b) => order.get(a)! - order.get(b)!);
    },

    async syncWithDisk(paths) {
      if (!insideHost) return;
      const touched = get().tabs.filter((t) => paths.some((p) => isSameOrInside(t.path, p)));
      const stamps = await stampsOf(touched.map((t) => t.path));
      await Promise.all(
        touched.map(async ({ path }) => {
          const stamp = stamps.get(path) ?? null;
          // An event naming the file itself is always followed; one naming a folder only when
          // the file's stamp moved (a missing or unlisted file is read to learn it is gone).
          const named = paths.includes(path);
          if (!named && stamp !== null && diskStamps.get(path) === stamp) return;
          diskStamps.delete(path);
          let text: string;
          try {
            text = await hostCommands.readFile(path);
          } catch (e) {
            const exists = await hostCommands.pathExists(path).catch(() => true);
            if (!exists) {
              if (find(path)) patch(path, { disk: 'deleted' });
            } else {
              log.warn(`could not read ${path} again after a change on disk`, e);
            }
            return;
          }
          const now = find(path);
          if (!now) return;
          if (stamp !== null) diskStamps.set(path, stamp);
          if (text === now.baseline || text === now.content) patch(path, { baseline: text, disk: undefined });
          else if (!dirty(now)) patch(path, { content: text, baseline: text, disk: undefined });
          else patch(path, { disk: 'changed' });
        }),
      );
    },

    close(path) {
      diskStamps.delete(path);
      const { tabs, activePath } = get();
      if (!tabs.some((t) => t.path === path)) return;
      const rest = tabs.filter((t) => t.path !== path);
      set({ tabs: rest, activePath: activePath === path ? (rest.at(-1)?.path ?? null) : activePath });
    },

    closeAll: () => {
      diskStamps.clear();
      set({ tabs: [], activePath: null });
    },

    setActive: (path) => set({ activePath: path }),

    moveToFront(path) {
      const tab = find(path);
      if (tab) set((s) => ({ tabs: [tab, ...s.tabs.filter((t) => t.path !== path)] }));
    },

    updateContent: (path, text) => {
      if (find(path)) patch(path, { content: text });
    },

    async save(path, options = {}) {
      const target = path ?? get().activePath;
      if (target === null || target === undefined) return;
      const tab = find(target);
      if (!tab) return;
      const text = tab.content;
      if (insideHost) {
        if (!options.overwrite) {
          // A file that cannot be read (it was removed) is simply written again.
          const onDisk = await hostCommands.readFile(target).catch(() => null);
          if (onDisk !== null && onDisk !== tab.baseline) throw new SaveConflictError(target);
        }
        await hostCommands.writeFileAtomic(target, text);
      }
      if (find(target)) patch(target, { baseline: text, disk: undefined });
    },

    isDirty: (path) => {
      const tab = find(path);
      return !!tab && dirty(tab);
    },

    dirtyTabs: () => get().tabs.filter(dirty),

    async gotoLine(path, line, column = 1) {
      await get().open(path);
      gotoCounter += 1;
      set({ pendingGoto: { path, line, column, nonce: gotoCounter } });
    },

    clearPendingGoto: () => set({ pendingGoto: null }),
    setCursor: (cursor) => set({ cursor }),
    setSelection: (selection) => set({ selection }),
  };
});
