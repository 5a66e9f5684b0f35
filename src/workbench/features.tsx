// The seams where the features that the workbench hosts plug in. Features register their stores,
// actions and panels in `src/registerFeatures.ts`, never here, so that a feature imports only this
// seam and never the module that imports it; until a feature registers, its part stays empty.
import { useCallback, useRef, useSyncExternalStore, type ComponentType } from 'react';

/** What the shell needs of a zustand store; every `create()` store satisfies it. */
export interface StoreLike<S> {
  getState(): S;
  subscribe(listener: (state: S, prev: S) => void): () => void;
}

export interface WritableStoreLike<S> extends StoreLike<S> {
  setState(partial: Partial<S>): void;
}

export interface WorkspaceFeature {
  root: string | null;
  /** Counts the folders opened and closed; absent where the store does not count them. */
  choices?: number;
  openFolder(path: string): Promise<unknown>;
}

export interface EditorTabLike {
  path: string;
  content: string;
  baseline: string;
}

export interface EditorTabsFeature {
  tabs: EditorTabLike[];
  activePath: string | null;
  cursor: { line: number; column: number } | null;
  open(path: string): Promise<unknown>;
  setActive(path: string): void;
  closeAll(): void;
}

export interface AgentsFeature {
  enabled: Record<string, boolean>;
  setEnabledAll(flags: Record<string, boolean>): void;
}

export interface ChatMessageLike {
  id: string;
  role: string;
  content: string;
  card?: { kind: string; data?: unknown };
}

export interface ChatFeature {
  messages: ChatMessageLike[];
  reset(): void;
  appendCard(card: { kind: string; data: unknown }): string;
}

export interface MemoryFeature {
  load(): Promise<unknown>;
  reset(): void;
}

export interface FeatureStores {
  workspace?: StoreLike<WorkspaceFeature>;
  editorTabs?: StoreLike<EditorTabsFeature>;
  agents?: StoreLike<AgentsFeature>;
  chat?: WritableStoreLike<ChatFeature>;
  memory?: StoreLike<MemoryFeature>;
  agentRun?: StoreLike<{ stage: string }>;
  preview?: StoreLike<{ running: boolean; url: string | null }>;
  architectPanel?: StoreLike<{ open: boolean; closes: number; shown(): void; close(): void }>;
  codeIndex?: StoreLike<CodeIndexFeature>;
}

export interface CodeIndexFeature {
  lastBuiltMs: number;
  lastStats: { added: number; updated: number; tokensBilled: number; costUsd: number } | null;
  error: string | null;
  lastAnnouncedBuildMs: number;
  lastAnnouncedError: string | null;
  markAnnouncedBuild(ms: number): void;
  markAnnouncedError(error: string): void;
}

/** The acceptance runner's records as the chat passes them along; the runner owns their shape. */
export type UatStoryLike = Record<string, unknown>;
export type UatRunResultLike = Record<string, unknown>;

export interface FeatureActions {
  refreshProviders?(): void;
  startCheckpointRetention?(): unknown;
  openGenesis?(): void;
  openCoach?(mode: 'what'): void;
  refreshShip?(): unknown;
  rebuildCodeIndex?(root: string): unknown;
  detectAndSeedArchitect?(root: string): Promise<unknown>;
  runFirstSteps?(root: string, options?: { force?: boolean }): unknown;
  openBrainstorm?(): void;
  /** Puts restored plan and patch cards into the chat's run maps, so that they can be applied. */
  registerRestoredCards?(messages: readonly ChatMessageLike[]): void;
  ensureStandardsFile?(): Promise<{ kind: 'created' | 'exists' | 'error'; path: string; reason?: string }>;
  runUatStory?(input: { story: UatStoryLike; devUrl?: string; signal?: AbortSignal }): Promise<UatRunResultLike>;
  buildSmokeStory?(patch: unknown, goal: string): UatStoryLike;
  buildManualStory?(title: string, goal: string): UatStoryLike;
  /** Hooks are called on every render, so a missing one is replaced once, not skipped. */
  useComposerShortcut?(): void;
  /** Sends the pending settings and conversation saves now and waits for them. */
  flushPendingSaves?(): Promise<void>;
}

export type PanelName =
  | 'ExplorerPanel'
  | 'SearchView'
  | 'SourceControlView'
  | 'AgentsView'
  | 'TimeMachineView'
  | 'ShipView'
  | 'ArchitectView'
  | 'EditorArea'
  | 'ChatPanel'
  | 'TerminalPanel'
  | 'PreviewPanel'
  | 'AutocompleteToggle'
  | 'FirstRunWizard'
  | 'SettingsDialog'
  | 'ComposerDialog'
  | 'QuickOpenPalette'
  | 'RenameSymbolDialog'
  | 'DiffModal'
  | 'UpdateCard'
  | 'StandardsBanner'
  | 'BrainstormModal'
  | 'GenesisModal';

/** What the user calls each part, for the notice shown when one fails. */
export const PANEL_LABELS: Readonly<Record<PanelName, string>> = {
  ExplorerPanel: 'The Explorer',
  SearchView: 'Search',
  SourceControlView: 'Source Control',
  AgentsView: 'The Agents view',
  TimeMachineView: 'The Time Machine',
  ShipView: 'Ship',
  ArchitectView: 'The Architect',
  EditorArea: 'The editor',
  ChatPanel: 'The chat',
  TerminalPanel: 'The terminal',
  PreviewPanel: 'The preview',
  AutocompleteToggle: 'The autocomplete switch',
  FirstRunWizard: 'The first-run wizard',
  SettingsDialog: 'Settings',
  ComposerDialog: 'The Composer',
  QuickOpenPalette: 'Quick Open',
  RenameSymbolDialog: 'Rename Symbol',
  DiffModal: 'The diff',
  UpdateCard: 'The update notice',
  StandardsBanner: 'The standards notice',
  BrainstormModal: 'Brainstorm',
  GenesisModal: 'Genesis',
};

export const featureStores: FeatureStores = {};
export const featureActions: FeatureActions = {};
export const panels: Partial<Record<PanelName, ComponentType>> = {};

/** The two overlays that take properties from the workbench. */
export const propPanels: {
  WelcomeTour?: ComponentType<{ open: boolean; onClose: () => void }>;
  CoachModal?: ComponentType<{ activeView: string }>;
  /** The acceptance card; the chat passes `onExplainFailure`, the Composer `onResult`. */
  UatCard?: ComponentType<{
    data: unknown;
    onResult?: (result: UatRunResultLike) => void;
    onExplainFailure?: () => void;
  }>;
} = {};

const never = () => () => {};

/** Reads a feature store that may not have landed; `fallback` stands in until it has. */
export function useFeature<S, T>(
  store: StoreLike<S> | undefined,
  select: (s: S) => T,
  fallback: T,
  equal: (a: T, b: T) => boolean = Object.is,
): T {
  // The last answer is reused while equal, so a selector may build a fresh object.
  const cache = useRef<{ value: T } | null>(null);
  const subscribe = useCallback((cb: () => void) => (store ? store.subscribe(cb) : never()), [store]);
  const snapshot = () => {
    const next = store ? select(store.getState()) : fallback;
    if (cache.current && equal(cache.current.value, next)) return cache.current.value;
    cache.current = { value: next };
    return next;
  };
  return useSyncExternalStore(subscribe, snapshot);
}
