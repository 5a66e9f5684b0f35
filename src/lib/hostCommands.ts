// The typed wrappers over the host's commands: the only module that names them. Each method
// returns the host's promise as is; a failure arrives as the host's plain error text.
import { NOT_IN_HOST, defined, invoke, type InvokeArgs } from '../shell/core';
import { listen } from '../shell/event';

/** Computed once: the page opened in a plain browser has no host to talk to. */
export const insideHost: boolean = typeof window !== 'undefined' && !!window.__VELMAR__;

function send<T>(cmd: string, args: InvokeArgs): Promise<T> {
  // Outside the host nothing is ever sent, even if a bridge shows up later.
  if (!insideHost) return Promise.reject(NOT_IN_HOST);
  return invoke<T>(cmd, args);
}

// An undefined positional argument leaves its key out, so the host sees it as absent.
const call = <T>(cmd: string, args: InvokeArgs = {}) => send<T>(cmd, defined(args));

// ---- Records (snake_case keys, as the host writes them) ----

export interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  modified_ms: number | null;
}

/** One page of a folder's listing: `entries` from `offset` on, in the order of the whole listing. */
export interface DirPage {
  listing: string;
  total: number;
  offset: number;
  entries: DirEntry[];
}

/**
 * A page of names alone, as the listing's scan found them: a seventh of the text of entries, and
 * no look at each. Folders come first, so the first `dirs` of `names` are the page's folders.
 */
export interface DirNamesPage {
  listing: string;
  total: number;
  offset: number;
  dirs: number;
  names: string[];
}

/** A page of a listing: at most `limit` entries from `offset` on; a later page names the `listing` the first answered. */
export interface DirPageRequest {
  limit: number;
  offset?: number;
  listing?: string;
}

function readDir(path: string): Promise<DirEntry[]>;
function readDir(path: string, page: DirPageRequest): Promise<DirPage>;
function readDir(path: string, page: DirPageRequest & { namesOnly: true }): Promise<DirNamesPage>;
function readDir(path: string, page?: DirPageRequest & { namesOnly?: true }) {
  return page
    ? call<DirPage | DirNamesPage>('read_dir', {
        path,
        limit: page.limit,
        offset: page.offset,
        listing: page.listing,
        namesOnly: page.namesOnly,
      })
    : call<DirEntry[]>('read_dir', { path });
}

export interface CapturedOutput {
  stdout: string;
  stderr: string;
  exit_code: number | null;
}

export interface PtySpawnArgs {
  cwd?: string | null;
  cols: number;
  rows: number;
  shell?: string | null;
}

export interface PtySpawnResult {
  id: string;
}

export interface KeychainEntrySummary {
  account: string;
  has_value: boolean;
}

export interface StatusEntry {
  path: string;
  status: string;
  index_status: string;
  wt_status: string;
}

export interface BlameLine {
  line: number;
  sha: string;
  sha_full: string;
  author: string;
  author_email: string;
  summary: string;
  commit_time: number;
  local_marker: boolean;
}

export interface CheckpointRef {
  id: string;
  ref: string;
}

export interface CheckpointEntry {
  id: string;
  label: string;
  timestamp_ms: number;
  author: string;
  files_changed: string[];
}

export interface CheckpointFile {
  before: string | null;
  after: string | null;
}

/** What a revert did beyond forcing the checkpoint's files back: the files the agents created,
 * removed while they held what was written, kept with the reason otherwise. Paths are
 * workspace-relative. */
export interface CheckpointRevertResult {
  removed: string[];
  kept: { path: string; reason: string }[];
}

/** One path of `agentWriteCheck`: `error` is null when an agent's write would be allowed, else
 * the text the write would fail with. */
export interface AgentWriteCheck {
  path: string;
  error: string | null;
}

export interface ShipStatus {
  is_git_repo: boolean;
  branch: string | null;
  remote_url: string | null;
  dirty_files: number;
  gh_installed: boolean;
  gh_authed: boolean;
  vercel_installed: boolean;
  detected_framework: string | null;
}

export interface CommandOutput {
  stdout: string;
  stderr: string;
  exit_code: number | null;
  ok: boolean;
}

export interface GhOwner {
  login: string;
  kind: string;
}

export interface DeployResult extends CommandOutput {
  url: string | null;
}

export interface DetectedFramework {
  name: string;
  dev_command: string;
  port_hint: number | null;
}

export interface PreviewStartResult {
  id: string;
}

export interface InspectServerStats {
  polls: number;
  beacons: number;
  last_poll_ms: number | null;
  last_beacon_ms: number | null;
  /** The per-process bridge token that a framed page sends as `velmar_token`. */
  token?: string;
}

export type UatCommand =
  | { kind: 'click'; id: string; selector: string }
  | { kind: 'fill'; id: string; selector: string; value: string }
  | { kind: 'navigate'; id: string; url: string }
  | { kind: 'wait_for'; id: string; selector: string; timeout_ms?: number | null }
  | { kind: 'assert_text'; id: string; selector: string; expected: string }
  | { kind: 'screenshot'; id: string }
  | { kind: 'clear_state'; id: string };

export interface UatResult {
  cmd_id: string;
  kind: string;
  success: boolean;
  ts_ms: number;
  error?: string;
  data?: unknown;
}

export interface UatConsoleEntry {
  level: string;
  message: string;
  ts_ms: number;
}

export interface UatRunSnapshot {
  id: string;
  started_at_ms: number;
  pending: number;
  results: UatResult[];
  console: UatConsoleEntry[];
  iframe_seen: boolean;
}

export interface UiEditorSelection {
  tag_name: string;
  id?: string | null;
  class_name?: string | null;
  text_content?: string | null;
  rect?: unknown;
  source?: unknown;
  computed_styles?: unknown;
  outer_html?: string | null;
  selector?: string | null;
  thumbnail_data_url?: string | null;
  matches?: unknown;
}

export interface WebSearchHit {
  title: string;
  url: string;
  snippet: string;
}

// ---- Event payloads ----

export interface FsChange {
  kind: 'create' | 'remove' | 'rename' | 'modify';
  path: string;
}

/** The workspace watcher left folders unwatched: the system's watch quota is nearly spent. */
export interface FsWatchPartial {
  /** The workspace root. */
  path: string;
  /** Folders watched, the root included. */
  watched: number;
}

/**
 * One chunk of a terminal's output: the text itself when the bytes were valid UTF-8 (the host
 * never splits a character between chunks), else standard Base64 of the bytes.
 */
export type PtyData = { id: string; data: string } | { id: string; data_b64: string };

export interface PtyExit {
  id: string;
  code: number | null;
}

export interface PreviewLog {
  id: string;
  stream: 'stdout';
  line: string;
}

export interface PreviewUrl {
  id: string;
  url: string;
}

export interface InspectBeacon {
  path: string;
  body: string;
}

export type UiEditorSelect = Record<string, never>;

export interface UatEvent {
  run_id: string;
  kind: string;
  data: unknown;
}

/**
 * One file of a host-side text search: the lines that may hold a match, as their numbers (from 1)
 * and their texts joined by line feeds, so that a file with many such lines is two values to pass.
 */
export interface SearchHitsFile {
  path: string;
  numbers: number[];
  text: string;
}

export interface SearchHits {
  id: string;
  files: SearchHitsFile[];
}

export interface SearchTextDone {
  /** Files read. */
  files: number;
  /** "search:hits" events sent before this answer. */
  batches: number;
  /** Files left unsearched: over the host's 64 MiB read bound, and those that could not be read. */
  oversize: number;
  unreadable: number;
}

/** The files that search covers, relative to `root`: shallower paths first, then in byte order. */
export interface WorkspaceFileList {
  root: string;
  files: string[];
}

export interface HostEvents {
  'fs:change': FsChange;
  'fs:watch_partial': FsWatchPartial;
  'pty:data': PtyData;
  'pty:exit': PtyExit;
  'preview:log': PreviewLog;
  'preview:url': PreviewUrl;
  'inspect:beacon': InspectBeacon;
  'ui_editor:select': UiEditorSelect;
  'uat:event': UatEvent;
  'search:hits': SearchHits;
}

export type HostEventName = keyof HostEvents;

// ---- Commands ----

export const hostCommands = {
  // Workspace and files
  setWorkspace: (root: string) => call<string>('set_workspace', { root }),
  getWorkspace: () => call<string | null>('get_workspace'),
  getHomeDir: () => call<string>('get_home_dir'),
  readDir,
  readFile: (path: string) => call<string>('read_file', { path }),
  /** With `agentCheckpoint` (the id of the checkpoint the apply took, "" for none) the write is an
   * agent's: refused inside any git directory, and a file it creates is recorded for a revert. */
  writeFileAtomic: (path: string, contents: string, agentCheckpoint?: string) =>
    call<null>('write_file_atomic', { path, contents, agentCheckpoint }),
  /** A preview of the refusals of agent writes; the write itself checks again. */
  agentWriteCheck: (paths: string[]) => call<AgentWriteCheck[]>('agent_write_check', { paths }),
  createFile: (path: string, contents?: string | null) => call<null>('create_file', { path, contents }),
  createDir: (path: string) => call<null>('create_dir', { path }),
  createDirUnscoped: (path: string) => call<null>('create_dir_unscoped', { path }),
  renamePath: (from: string, to: string) => call<null>('rename_path', { from, to }),
  deletePath: (path: string) => call<null>('delete_path', { path }),
  pathExists: (path: string) => call<boolean>('path_exists', { path }),
  pathExistsUnscoped: (path: string) => call<boolean>('path_exists_unscoped', { path }),
  watchWorkspace: () => call<null>('watch_workspace'),
  runCommandCapture: (command: string) => call<CapturedOutput>('run_command_capture', { command }),
  cloneRepo: (url: string, targetDir: string) => call<string>('clone_repo', { url, targetDir }),
  cloneCancel: () => call<null>('clone_cancel', {}),
  searchText: (id: string, root: string, needle: string, caseSensitive: boolean) =>
    call<SearchTextDone>('search_text', { id, root, needle, caseSensitive }),
  searchTextCancel: (id: string) => call<null>('search_text_cancel', { id }),
  listWorkspaceFiles: () => call<WorkspaceFileList>('list_workspace_files'),

  // Terminals
  ptySpawn: (args: PtySpawnArgs) => send<PtySpawnResult>('pty_spawn', args as unknown as InvokeArgs),
  ptyWrite: (id: string, data: string) => call<null>('pty_write', { id, data }),
  ptyResize: (id: string, cols: number, rows: number) => call<null>('pty_resize', { id, cols, rows }),
  ptyKill: (id: string) => call<null>('pty_kill', { id }),
  /** Reports the session's `chunks` oldest unreported "pty:data" chunks as taken in. */
  ptyAck: (id: string, chunks: number) => call<null>('pty_ack', { id, chunks }),

  // Keychain
  keychainSet: (service: string, account: string, secret: string) =>
    call<null>('keychain_set', { service, account, secret }),
  keychainGet: (service: string, account: string) => call<string | null>('keychain_get', { service, account }),
  keychainDelete: (service: string, account: string) => call<null>('keychain_delete', { service, account }),
  keychainList: (service: string) => call<KeychainEntrySummary[]>('keychain_list', { service }),
  keychainIndexAdd: (service: string, account: string) => call<null>('keychain_index_add', { service, account }),
  keychainIndexRemove: (service: string, account: string) => call<null>('keychain_index_remove', { service, account }),

  // Git and checkpoints
  gitStatus: () => call<StatusEntry[]>('git_status'),
  gitDiff: (path?: string | null) => call<string>('git_diff', { path }),
  gitShowHead: (path: string) => call<string>('git_show_head', { path }),
  gitBlame: (path: string) => call<BlameLine[]>('git_blame', { path }),
  gitStage: (paths: string[]) => call<null>('git_stage', { paths }),
  gitUnstage: (paths: string[]) => call<null>('git_unstage', { paths }),
  gitCommit: (message: string) => call<string>('git_commit', { message }),
  gitCheckpointCreate: (label: string) => call<CheckpointRef>('git_checkpoint_create', { label }),
  gitCheckpointList: () => call<CheckpointEntry[]>('git_checkpoint_list'),
  gitCheckpointDiff: (id: string) => call<string>('git_checkpoint_diff', { id }),
  gitCheckpointFile: (id: string, path: string) => call<CheckpointFile>('git_checkpoint_file', { id, path }),
  gitCheckpointRevert: (id: string) => call<CheckpointRevertResult>('git_checkpoint_revert', { id }),
  gitCheckpointPruneOlderThan: (days: number) => call<number>('git_checkpoint_prune_older_than', { days }),

  // Ship
  shipStatus: () => call<ShipStatus>('ship_status'),
  shipCommitPush: (message: string) => call<CommandOutput>('ship_commit_push', { message }),
  shipCreateGithubRepo: (name: string, isPrivate: boolean, owner?: string | null) =>
    call<CommandOutput>('ship_create_github_repo', { name, private: isPrivate, owner: owner?.trim() || null }),
  shipListGhOwners: () => call<GhOwner[]>('ship_list_gh_owners'),
  shipDeployVercel: (production: boolean) => call<DeployResult>('ship_deploy_vercel', { production }),
  shipOpenUrl: (url: string) => call<null>('ship_open_url', { url }),

  // Preview, local bridge, UI editor and acceptance runs
  previewDetect: () => call<DetectedFramework | null>('preview_detect'),
  previewStart: (command: string, label?: string | null) =>
    call<PreviewStartResult>('preview_start', { command, label }),
  previewStop: (id: string) => call<null>('preview_stop', { id }),
  getVelmarCanvasPluginPath: () => call<string>('get_velmar_canvas_plugin_path'),
  inspectServerPort: () => call<number | null>('inspect_server_port'),
  inspectServerStats: () => call<InspectServerStats>('inspect_server_stats'),
  setInspectMode: (on: boolean) => call<null>('set_inspect_mode', { on }),
  setUiEditorMode: (on: boolean) => call<null>('ui_editor_set_mode', { on }),
  uiEditorGetSelection: () => call<UiEditorSelection | null>('ui_editor_get_selection'),
  uiEditorClear: () => call<null>('ui_editor_clear'),
  uatStartRun: () => call<string>('uat_start_run'),
  uatEnqueue: (id: string, cmd: UatCommand) => call<null>('uat_enqueue', { id, cmd }),
  uatSnapshot: (id: string) => call<UatRunSnapshot | null>('uat_snapshot', { id }),
  uatFinish: (id: string) => call<null>('uat_finish', { id }),

  // Web search
  webSearch: (query: string, n?: number | null) => call<WebSearchHit[]>('web_search', { query, n }),
};

export type HostCommands = typeof hostCommands;

/** Subscribes to a host event; the handler gets the payload only. Resolves to the async unsubscribe. */
export function listenHostEvent<K extends HostEventName>(
  name: K,
  handler: (payload: HostEvents[K]) => void,
): Promise<() => Promise<void>> {
  if (!insideHost) return Promise.reject(NOT_IN_HOST);
  return listen<HostEvents[K]>(name, handler);
}
