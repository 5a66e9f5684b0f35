import { create } from 'zustand';
import { loadProjectSettings, useProjectSettingsStore, DEFAULT_PROJECT_SETTINGS } from '../ai/projectSettings';
// eslint-disable-next-line import-x/no-restricted-paths -- closing a workspace drops the editor's blame cache with it
import { clearBlameCache } from '../editor/blameCache';
import { hostCommands, insideHost, type DirEntry, type DirNamesPage, type DirPage } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { baseName, isSameOrInside } from './language';

const log = createLogger('workspace');

export interface TreeNode {
  name: string;
  path: string;
  isDir: boolean;
  /** Absent until the folder's entries have been read. */
  loaded?: boolean;
  children?: TreeNode[];
}

export interface WorkspaceState {
  root: string | null;
  tree: TreeNode | null;
  /** The root is always shown open and need not be here. */
  expandedPaths: Set<string>;
  /** How many times a folder was opened or closed: a restore at start-up stands back once the user chose. */
  choices: number;
  openFolder(path: string): Promise<void>;
  loadChildren(node: TreeNode): Promise<void>;
  refresh(): Promise<void>;
  close(): void;
  toggleExpanded(path: string, open: boolean): void;
  expandToReveal(path: string): Promise<void>;
}

/** Work of other features that opening a folder starts; each registers itself when it lands. */
export const workspaceServices: {
  scanBaseline?: (root: string) => Promise<unknown>;
  /** Runs before another folder replaces `root` in the host, while writes into `root` still succeed. */
  beforeLeave?: (root: string) => Promise<unknown>;
} = {};

const toNode = (e: DirEntry): TreeNode => ({ name: e.name, path: e.path, isDir: e.is_dir });

const folderNode = (path: string, entries: DirEntry[]): TreeNode => ({
  name: baseName(path),
  path,
  isDir: true,
  loaded: true,
  children: entries.map(toNode),
});

/** A copy of the tree with the node at `path` replaced; only the nodes on the way are copied. */
export function replaceNode(tree: TreeNode, path: string, replace: (node: TreeNode) => TreeNode): TreeNode {
  if (tree.path === path) return replace(tree);
  if (!tree.children || !isSameOrInside(path, tree.path)) return tree;
  let changed = false;
  const children = tree.children.map((child) => {
    if (!child.isDir || !isSameOrInside(path, child.path)) return child;
    const next = replaceNode(child, path, replace);
    if (next !== child) changed = true;
    return next;
  });
  return changed ? { ...tree, children } : tree;
}

export function findNode(tree: TreeNode | null, path: string): TreeNode | null {
  if (!tree) return null;
  if (tree.path === path) return tree;
  for (const child of tree.children ?? []) {
    if (child.isDir && isSameOrInside(path, child.path)) return findNode(child, path);
    if (child.path === path) return child;
  }
  return null;
}

/**
 * A folder's first page is small, so its first rows show at once; the rest follows in larger pages
 * of names alone, each a short task for the page to take in.
 */
export const FIRST_PAGE = 1000;
export const NEXT_PAGE = 50_000;

// The folders whose later pages are still arriving, each with the ticket of its listing: listing a
// folder again (or leaving the workspace) replaces or removes the ticket, and the older listing stops.
const listingsUnderWay = new Map<string, object>();

const firstPage = (path: string) => hostCommands.readDir(path, { limit: FIRST_PAGE });

/** The nodes of a page of names of the folder at `path`, with the paths the host would give them. */
function namedNodes(path: string, page: DirNamesPage): TreeNode[] {
  const prefix = path.endsWith('/') ? path : `${path}/`;
  return page.names.map((name, i) => ({ name, path: prefix + name, isDir: i < page.dirs }));
}

/** Started without waiting: the baseline is learned in the background. */
function startBaselineScan(root: string): void {
  const scan = workspaceServices.scanBaseline;
  if (!scan) return;
  Promise.resolve()
    .then(() => scan(root))
    .catch((e) => log.warn(`baseline scan failed (non-fatal): ${String(e)}`));
}

type Store = { get: () => WorkspaceState; set: (patch: Partial<WorkspaceState>) => void };

/**
 * The later pages of `first`, the listing of the folder at `path`, in order: each next page is
 * asked for while the one before is taken in.
 */
async function* laterPages(path: string, first: DirPage): AsyncGenerator<DirNamesPage> {
  const ask = (offset: number) =>
    hostCommands.readDir(path, { limit: NEXT_PAGE, offset, listing: first.listing, namesOnly: true });
  let offset = first.offset + FIRST_PAGE;
  let next: Promise<DirNamesPage> | null = offset < first.total ? ask(offset) : null;
  while (next) {
    const page = await next;
    offset += NEXT_PAGE;
    next = offset < page.total ? ask(offset) : null;
    // A page asked for ahead and no longer wanted must not fail unheard.
    next?.catch(() => undefined);
    yield page;
  }
}

/**
 * Appends the later pages of `first`, the listing of the folder at `path`, to that folder's node
 * as they arrive. A failed page marks the folder not loaded, so the explorer lists it again.
 */
function loadRest({ get, set }: Store, path: string, first: DirPage): void {
  if (first.offset + FIRST_PAGE >= first.total) {
    listingsUnderWay.delete(path);
    return;
  }
  const ticket = {};
  listingsUnderWay.set(path, ticket);
  const current = () => listingsUnderWay.get(path) === ticket;
  void (async () => {
    try {
      for await (const page of laterPages(path, first)) {
        if (!current()) return;
        const tree = get().tree;
        if (!tree) return;
        const more = namedNodes(path, page);
        set({ tree: replaceNode(tree, path, (n) => ({ ...n, children: (n.children ?? []).concat(more) })) });
      }
    } catch (e) {
      if (!current()) return;
      listingsUnderWay.delete(path);
      log.warn(`listing ${path} stopped`, e);
      const tree = get().tree;
      if (tree) set({ tree: replaceNode(tree, path, (n) => ({ ...n, loaded: false })) });
      return;
    }
    if (current()) listingsUnderWay.delete(path);
  })();
}

/** Every entry of the folder at `path`, all its pages read. */
async function wholeListing(path: string): Promise<TreeNode[]> {
  const first = await firstPage(path);
  const children = first.entries.map(toNode);
  for await (const page of laterPages(path, first)) {
    for (const node of namedNodes(path, page)) children.push(node);
  }
  return children;
}

// Each open takes a ticket; an answer that arrives after a newer one started is dropped. Opening
// or closing a folder also takes a new tree ticket, which drops a refresh of the tree before it.
let openTicket = 0;
let treeTicket = 0;

/**
 * Lists the root and its open folders again and puts the new tree in place in one step. Each open
 * folder is listed whole, all its pages, before the tree changes: a folder's first page alone in
 * place of the old listing would take its later entries away, and the user's place among them.
 */
async function listTreeAgain({ get, set }: Store): Promise<void> {
  const { root, expandedPaths } = get();
  if (!root) return;
  clearBlameCache();
  if (!insideHost) return;
  const ticket = treeTicket;
  const listed: string[] = [];
  const list = async (path: string): Promise<TreeNode> => {
    const children = path === root ? (await hostCommands.readDir(path)).map(toNode) : await wholeListing(path);
    listed.push(path);
    const inner: Promise<void>[] = [];
    children.forEach((child, i) => {
      if (!child.isDir || !expandedPaths.has(child.path)) return;
      // A folder that cannot be listed now is left for the explorer to try again.
      inner.push(
        list(child.path).then(
          (node) => {
            children[i] = node;
          },
          () => undefined,
        ),
      );
    });
    await Promise.all(inner);
    return { name: baseName(path), path, isDir: true, loaded: true, children };
  };
  let tree = await list(root);
  if (ticket !== treeTicket || get().root !== root) return;
  // The pages of an earlier listing of these folders would now come on top of a whole one.
  for (const path of listed) listingsUnderWay.delete(path);
  // A folder opened while the listing was under way keeps what it was given meanwhile.
  const now = get();
  for (const path of now.expandedPaths) {
    if (expandedPaths.has(path)) continue;
    const shown = findNode(now.tree, path);
    if (shown?.loaded && findNode(tree, path)) tree = replaceNode(tree, path, () => shown);
  }
  set({ tree });
  // The scan's own cooldown keeps refreshes after every burst of changes from rescanning.
  startBaselineScan(root);
}

// One refresh at a time. Calls made while one is under way share one more, started when it ends,
// which sees every change they were made for; refreshes side by side would each list a large
// folder whole again.
let refreshing: Promise<void> | null = null;
let refreshAgain: Promise<void> | null = null;

function refreshTree(store: Store): Promise<void> {
  if (refreshing) {
    refreshAgain ??= refreshing
      .catch(() => undefined)
      .then(() => {
        refreshAgain = null;
        return refreshTree(store);
      });
    return refreshAgain;
  }
  const run = listTreeAgain(store).finally(() => {
    refreshing = null;
  });
  refreshing = run;
  return run;
}

export const useWorkspaceStore = create<WorkspaceState>()((set, get) => {
  const store: Store = { get, set };
  return {
    root: null,
    tree: null,
    expandedPaths: new Set(),
    choices: 0,

    async openFolder(path) {
      const ticket = ++openTicket;
      set({ choices: get().choices + 1 });
      if (!insideHost) {
        log.warn('no host: using a placeholder folder');
        set({ root: path, tree: { name: baseName(path), path, isDir: true, loaded: true, children: [] } });
        return;
      }
      const leaving = get().root;
      const beforeLeave = workspaceServices.beforeLeave;
      if (leaving && beforeLeave) await beforeLeave(leaving).catch((e) => log.warn('leave step failed', e));
      if (ticket !== openTicket) return;
      const root = await hostCommands.setWorkspace(path);
      const entries = await hostCommands.readDir(root);
      if (ticket !== openTicket) return;
      treeTicket++;
      listingsUnderWay.clear();
      clearBlameCache();
      // An answer for a folder that is no longer open would show, and save, its settings in another.
      const stillOpen = () => ticket === openTicket && get().root === root;
      loadProjectSettings(root).then(
        (settings) => {
          if (stillOpen()) useProjectSettingsStore.getState().setLoaded(root, settings);
        },
        (e) => {
          log.warn('project settings load failed', e);
          if (stillOpen()) useProjectSettingsStore.getState().setLoaded(root, DEFAULT_PROJECT_SETTINGS);
        },
      );
      set({ root, tree: folderNode(root, entries) });
      hostCommands.watchWorkspace().catch((e) => log.warn('watch failed', e));
      startBaselineScan(root);
    },

    async loadChildren(node) {
      if (!node.isDir || node.loaded) return;
      const page = insideHost ? await firstPage(node.path) : null;
      const { tree } = get();
      if (!tree) return;
      const children = (page?.entries ?? []).map(toNode);
      const next = replaceNode(tree, node.path, (n) => ({ ...n, loaded: true, children }));
      if (next === tree) return;
      set({ tree: next });
      if (page) loadRest(store, node.path, page);
    },

    // Only the tree is listed again: the host's root, the watcher and the settings stay as they are.
    refresh() {
      return refreshTree(store);
    },

    close() {
      openTicket++;
      treeTicket++;
      listingsUnderWay.clear();
      clearBlameCache();
      useProjectSettingsStore.getState().clear();
      set({ root: null, tree: null, expandedPaths: new Set(), choices: get().choices + 1 });
    },

    toggleExpanded(path, open) {
      const current = get().expandedPaths;
      if (current.has(path) === open) return;
      const next = new Set(current);
      if (open) next.add(path);
      else next.delete(path);
      set({ expandedPaths: next });
    },

    async expandToReveal(path) {
      const { root } = get();
      if (!root || !path.startsWith(root)) return;
      const parts = path.slice(root.length).split('/').filter(Boolean);
      parts.pop();
      const ancestors: string[] = [];
      let current = root.replace(/\/+$/, '');
      for (const part of parts) {
        current = `${current}/${part}`;
        ancestors.push(current);
      }
      for (const folder of ancestors) {
        const node = findNode(get().tree, folder);
        if (node && node.isDir && !node.loaded) await get().loadChildren(node);
      }
      const next = new Set(get().expandedPaths);
      ancestors.forEach((a) => next.add(a));
      set({ expandedPaths: next });
    },
  };
});
