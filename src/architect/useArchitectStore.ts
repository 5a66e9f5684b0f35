import { create } from 'zustand';
import { createLogger } from '../lib/logger';
// eslint-disable-next-line import-x/no-restricted-paths -- the workspace's close hook, which every store that holds workspace data registers with
import { onWorkspaceClose } from '../workspace/closeWorkspace';
import { useWorkspaceStore, workspaceServices } from '../workspace/useWorkspaceStore';
import {
  EMPTY_ARCHITECT_DOC,
  elementId,
  type ArchitectDoc,
  type ArchitectTab,
  type SchemaEntity,
  type SchemaRelationship,
  type StackEdge,
  type StackNode,
} from './architectDoc';
import { readArchitect, saveArchitectTo } from './architectFile';

const log = createLogger('architect.store');

export const AUTOSAVE_DELAY_MS = 750;

export interface ArchitectState {
  doc: ArchitectDoc;
  loading: boolean;
  dirty: boolean;
  lastSavedAt: number;
  tab: ArchitectTab;
  /** The workspace the document was loaded from; every save writes there and nowhere else. */
  root: string | null;
  loadFromDisk(): Promise<void>;
  flush(): Promise<void>;
  setTab(tab: ArchitectTab): void;
  setNotes(notes: string): void;
  upsertStackNode(node: StackNode): void;
  removeStackNode(id: string): void;
  upsertStackEdge(edge: StackEdge): void;
  removeStackEdge(id: string): void;
  upsertSchemaEntity(entity: SchemaEntity): void;
  removeSchemaEntity(id: string): void;
  upsertSchemaRelationship(rel: SchemaRelationship): void;
  removeSchemaRelationship(id: string): void;
}

let timer: ReturnType<typeof setTimeout> | null = null;
// Counts edits, so a save that finishes after a newer edit leaves the store dirty.
let revision = 0;
let loadTicket = 0;

const cancelTimer = () => {
  if (timer !== null) clearTimeout(timer);
  timer = null;
};

const upsert = <T>(list: readonly unknown[], item: T & { id: string }): T[] =>
  [...list.filter((e) => elementId(e) !== item.id), item] as T[];

const without = <T>(list: readonly T[], id: string): T[] => list.filter((e) => elementId(e) !== id);

const touches = (e: unknown, id: string) => {
  const r = e as { source?: unknown; target?: unknown } | null;
  return typeof r === 'object' && r !== null && (r.source === id || r.target === id);
};

export const useArchitectStore = create<ArchitectState>()((set, get) => {
  async function save(): Promise<void> {
    const { doc, root } = get();
    const rev = revision;
    try {
      const written = await saveArchitectTo(root, doc);
      // Nothing written is no success: the edits stay pending for a root to take them.
      if (written === null || get().root !== root) return;
      set({ lastSavedAt: written, ...(rev === revision ? { dirty: false } : {}) });
    } catch (e) {
      log.warn('autosave failed', e);
    }
  }

  const edit = (change: (doc: ArchitectDoc) => ArchitectDoc) => {
    revision++;
    set({ doc: change(get().doc), dirty: true });
    cancelTimer();
    timer = setTimeout(() => {
      timer = null;
      void save();
    }, AUTOSAVE_DELAY_MS);
  };

  return {
    doc: EMPTY_ARCHITECT_DOC,
    loading: true,
    dirty: false,
    lastSavedAt: 0,
    tab: 'stack',
    root: null,

    async loadFromDisk() {
      const ticket = ++loadTicket;
      set({ loading: true });
      // Pending edits go into the root they belong to before any newer file replaces them.
      await get().flush();
      const root = useWorkspaceStore.getState().root;
      try {
        const read = await readArchitect(root);
        if (ticket !== loadTicket) return;
        if (useWorkspaceStore.getState().root !== root) {
          set({ loading: false });
          return;
        }
        set({ doc: read.doc, root, loading: false, dirty: false, lastSavedAt: read.doc.updatedAt });
      } catch (e) {
        if (ticket !== loadTicket) return;
        if (useWorkspaceStore.getState().root !== root) {
          set({ loading: false });
          return;
        }
        log.warn('load failed; using empty doc', e);
        set({ doc: EMPTY_ARCHITECT_DOC, root, loading: false, dirty: false });
      }
    },

    async flush() {
      cancelTimer();
      if (!get().dirty) return;
      await save();
    },

    setTab: (tab) => set({ tab }),
    setNotes: (notes) => edit((doc) => ({ ...doc, notes })),
    upsertStackNode: (node) => edit((doc) => ({ ...doc, stack: upsert(doc.stack, node) })),
    removeStackNode: (id) =>
      edit((doc) => ({
        ...doc,
        stack: without(doc.stack, id),
        stackEdges: doc.stackEdges.filter((e) => !touches(e, id)),
      })),
    upsertStackEdge: (edge) => edit((doc) => ({ ...doc, stackEdges: upsert(doc.stackEdges, edge) })),
    removeStackEdge: (id) => edit((doc) => ({ ...doc, stackEdges: without(doc.stackEdges, id) })),
    upsertSchemaEntity: (entity) => edit((doc) => ({ ...doc, schema: upsert(doc.schema, entity) })),
    removeSchemaEntity: (id) =>
      edit((doc) => ({
        ...doc,
        schema: without(doc.schema, id),
        schemaEdges: doc.schemaEdges.filter((e) => !touches(e, id)),
      })),
    upsertSchemaRelationship: (rel) => edit((doc) => ({ ...doc, schemaEdges: upsert(doc.schemaEdges, rel) })),
    removeSchemaRelationship: (id) => edit((doc) => ({ ...doc, schemaEdges: without(doc.schemaEdges, id) })),
  };
});

// The host confines writes to the open folder, so pending edits must land before it changes.
const flushBeforeLeaving = () => useArchitectStore.getState().flush();
workspaceServices.beforeLeave = flushBeforeLeaving;
onWorkspaceClose(flushBeforeLeaving);
