import { clsx } from 'clsx';
import { useEffect, useState } from 'react';
import { DiffViewer } from '../diff/DiffViewer';
import { hostCommands, type CheckpointEntry, type CheckpointFile } from '../lib/hostCommands';
import { useSettingsStore } from '../settings/useSettingsStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the Time Machine reads git's answers as source control does
import { isNoRepositoryError } from '../sourceControl/gitErrors';
// eslint-disable-next-line import-x/no-restricted-paths -- the Time Machine loads git state with source control's debounced loader
import { useGitLoader } from '../sourceControl/useGitLoader';
// eslint-disable-next-line import-x/no-restricted-paths -- the explorer's folder flow and error text, shared until they move to src/lib
import { errorText } from '../workspace/explorerActions';
import { RefreshIcon } from '../ui/Icon';
import { ageText, fileCountText } from './ageText';
import { revertToCheckpoint } from '../patch/revert';
import { revertOf, revertTo, useRevertStore, type RevertRecord } from '../patch/useRevertStore';
import { ToolButton } from '../ui/ToolButton';

export const TIMELINE_QUIET_MS = 400;

export const NO_REPOSITORY_TEXT = 'No git repository here. Run `git init` in the workspace to enable checkpoints.';

const loadTimeline = () => hostCommands.gitCheckpointList();

/** Empty keeps every checkpoint; a whole number of days of at least one is written on Enter or blur. */
function RetentionField() {
  const days = useSettingsStore((s) => s.checkpointRetentionDays);
  const [text, setText] = useState(days === null ? '' : String(days));
  useEffect(() => setText(days === null ? '' : String(days)), [days]);
  // Written only when the user is done: every change runs a prune pass, and a half-typed "1" of
  // "14" would delete two weeks of checkpoints.
  const commit = () => {
    const t = text.trim();
    if (t === '') return useSettingsStore.getState().setCheckpointRetentionDays(null);
    const n = Number(t);
    if (/^\d+$/.test(t) && n >= 1) useSettingsStore.getState().setCheckpointRetentionDays(n);
    else setText(days === null ? '' : String(days));
  };
  return (
    <label
      className="flex shrink-0 items-center gap-1.5 text-[11px] text-ink-2"
      title="Keep checkpoints for N days (empty keeps all)"
    >
      <span>Keep</span>
      <input
        type="text"
        inputMode="numeric"
        aria-label="Keep checkpoints for N days"
        placeholder="all"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          }
        }}
        className="w-11 rounded border border-edge bg-bg-inset px-1 py-0.5 text-center text-[11px] text-ink-0 placeholder:text-ink-2 focus:border-accent focus:outline-none"
      />
      <span>days</span>
    </label>
  );
}

function FileDiff({ id, path }: { id: string; path: string }) {
  const [state, setState] = useState<{ key: string; file: CheckpointFile | null; error: string | null }>({
    key: '',
    file: null,
    error: null,
  });
  const key = `${id}\0${path}`;
  useEffect(() => {
    let current = true;
    setState({ key, file: null, error: null });
    hostCommands.gitCheckpointFile(id, path).then(
      (file) => current && setState({ key, file, error: null }),
      (e) => current && setState({ key, file: null, error: errorText(e) }),
    );
    return () => {
      current = false;
    };
  }, [id, path, key]);
  // Until the effect for a new path has run, what is held belongs to the previous one.
  if (state.key !== key || (state.file === null && state.error === null)) {
    return <div className="px-1 py-2 text-[11px] text-ink-2">loading…</div>;
  }
  if (state.error !== null) {
    return (
      <div className="whitespace-pre-wrap break-words rounded border border-danger/60 px-2 py-1.5 text-[11px] text-danger">
        {state.error}
      </div>
    );
  }
  return <DiffViewer path={path} oldText={state.file?.before ?? ''} newText={state.file?.after ?? ''} height={300} />;
}

function FileButton({ path, open, onOpen }: { path: string; open: boolean; onOpen: (path: string) => void }) {
  return (
    <button
      type="button"
      title={path}
      aria-pressed={open}
      onClick={() => onOpen(path)}
      className={clsx(
        'block h-5 w-full shrink-0 truncate rounded px-1.5 text-left font-mono text-[11px] leading-5',
        open ? 'bg-accent/20 text-ink-0' : 'text-ink-1 hover:bg-bg-3 hover:text-ink-0',
      )}
    >
      {path}
    </button>
  );
}

/** Rows of the file list and the slot of the open file's diff, in pixels, when the list is windowed. */
export const FILE_ROW_PX = 20;
export const DIFF_SLOT_PX = 346;
export const WINDOWED_FROM = 300;
const WINDOW_PX = 420;
const OVERSCAN = 15;

/**
 * One button per path, the open file's diff under its button. A checkpoint made over an untracked
 * dependency folder lists tens of thousands of paths, so long lists only mount the rows in view.
 */
function FileList({
  id,
  files,
  openFile,
  onOpenFile,
}: {
  id: string;
  files: readonly string[];
  openFile: string | null;
  onOpenFile: (path: string) => void;
}) {
  const [top, setTop] = useState(0);
  if (files.length < WINDOWED_FROM) {
    return (
      <div className="flex flex-col gap-0.5" data-testid="checkpoint-files" data-count={files.length}>
        {files.map((p) => (
          <div key={p}>
            <FileButton path={p} open={openFile === p} onOpen={onOpenFile} />
            {openFile === p && (
              <div className="py-1">
                <FileDiff id={id} path={p} />
              </div>
            )}
          </div>
        ))}
      </div>
    );
  }
  const openAt = openFile === null ? -1 : files.indexOf(openFile);
  const slot = openAt >= 0 ? DIFF_SLOT_PX : 0;
  const offset = (i: number) => i * FILE_ROW_PX + (openAt >= 0 && i > openAt ? slot : 0);
  const indexAt = (y: number) => {
    // Inside the diff's slot the open row is the one shown; below it every row sits a slot lower.
    if (openAt >= 0 && y >= offset(openAt) + FILE_ROW_PX) return Math.max(openAt, Math.floor((y - slot) / FILE_ROW_PX));
    return Math.floor(y / FILE_ROW_PX);
  };
  const first = Math.max(0, indexAt(top) - OVERSCAN);
  const last = Math.min(files.length - 1, indexAt(top + WINDOW_PX) + OVERSCAN);
  const rows = [];
  for (let i = first; i <= last; i++) {
    const p = files[i];
    rows.push(
      <div key={p} className="absolute inset-x-0" style={{ top: offset(i) }}>
        <FileButton path={p} open={i === openAt} onOpen={onOpenFile} />
        {i === openAt && (
          <div className="overflow-hidden py-1" style={{ height: slot }}>
            <FileDiff id={id} path={p} />
          </div>
        )}
      </div>,
    );
  }
  return (
    <div
      className="overflow-y-auto"
      style={{ height: WINDOW_PX }}
      data-testid="checkpoint-files"
      data-count={files.length}
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
    >
      <div className="relative" style={{ height: files.length * FILE_ROW_PX + slot }}>
        {rows}
      </div>
    </div>
  );
}

/** What the last revert to a checkpoint removed of the AI's files and what it kept, and why. */
function RevertResult({ record }: { record: RevertRecord }) {
  return (
    <div
      className="space-y-0.5 rounded border border-edge px-2 py-1.5 text-[11px]"
      data-testid="checkpoint-revert-result"
    >
      <div className="text-ink-2">{`Reverted here ${ageText(record.at)}`}</div>
      {record.removed.map((p) => (
        <div key={`r:${p}`} className="break-words" data-testid="revert-removed">
          <span className="text-ink-2">removed </span>
          <span className="font-mono text-ink-1">{p}</span>
        </div>
      ))}
      {record.kept.map((k) => (
        <div key={`k:${k.path}`} className="break-words" data-testid="revert-kept">
          <span className="text-ink-2">kept </span>
          <span className="font-mono text-ink-1">{k.path}</span>
          <span className="text-warn">{` — ${k.reason}`}</span>
        </div>
      ))}
    </div>
  );
}

function CheckpointRow({
  entry,
  last,
  expanded,
  openFile,
  onToggle,
  onOpenFile,
}: {
  entry: CheckpointEntry;
  last: boolean;
  expanded: boolean;
  openFile: string | null;
  onToggle: () => void;
  onOpenFile: (path: string) => void;
}) {
  const records = useRevertStore((s) => s.records);
  const undone = revertOf(records, entry.id);
  const lastHere = revertTo(records, entry.id);
  return (
    <li
      className="relative pl-6"
      data-testid="checkpoint"
      data-id={entry.id}
      data-reverted={undone ? 'true' : undefined}
    >
      {/* The line runs down to the middle of the last row's head, not past it. */}
      <span className={clsx('absolute left-[11px] top-0 w-px bg-edge', last ? 'h-[18px]' : 'bottom-0')} aria-hidden />
      <span
        className="absolute left-[7px] top-[14px] h-[9px] w-[9px] rounded-full bg-accent ring-2 ring-bg-1"
        aria-hidden
      />
      <button
        type="button"
        aria-expanded={expanded}
        onClick={onToggle}
        className={clsx('block w-full rounded px-2 py-1.5 text-left hover:bg-bg-2', expanded && 'bg-bg-2')}
      >
        <div className="truncate text-xs text-ink-0" data-testid="checkpoint-label">
          {entry.label}
        </div>
        <div className="text-[11px] text-ink-2" data-testid="checkpoint-meta">
          {ageText(entry.timestamp_ms)} · {fileCountText(entry.files_changed.length)}
          {undone && (
            <>
              {' · '}
              <span className="text-warn" data-testid="checkpoint-reverted">
                reverted
              </span>
            </>
          )}
        </div>
      </button>
      {expanded && (
        <div className="space-y-1.5 px-2 pb-2 pt-1">
          <div className="text-[10px] uppercase tracking-wide text-ink-2">files (click to diff)</div>
          <FileList id={entry.id} files={entry.files_changed} openFile={openFile} onOpenFile={onOpenFile} />
          {lastHere && <RevertResult record={lastHere} />}
          <button
            type="button"
            onClick={() => void revertToCheckpoint(entry)}
            className="rounded border border-warn/60 px-2 py-1 text-[11px] font-medium text-warn hover:bg-warn/10"
          >
            Revert to here
          </button>
        </div>
      )}
    </li>
  );
}

export function TimeMachineView() {
  const { value, error, root, reload } = useGitLoader(loadTimeline, TIMELINE_QUIET_MS);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [openFile, setOpenFile] = useState<string | null>(null);
  const entries = value ?? [];

  let body: React.ReactNode;
  if (!root) {
    body = (
      <div className="flex flex-1 items-center justify-center px-4 text-center text-xs text-ink-2">
        Open a folder to see its checkpoint history.
      </div>
    );
  } else if (error !== null) {
    body = (
      <div className="whitespace-pre-wrap break-words px-3 py-2 text-xs text-danger" data-testid="timeline-error">
        {isNoRepositoryError(error) ? NO_REPOSITORY_TEXT : error}
      </div>
    );
  } else if (value !== null && entries.length === 0) {
    body = (
      <div className="px-3 py-2 text-xs leading-relaxed text-ink-2">
        No AI checkpoints yet. Run <code className="rounded bg-bg-3 px-1 font-mono text-ink-1">/plan &lt;goal&gt;</code>{' '}
        in the chat — every applied patch creates a timeline entry here.
      </div>
    );
  } else {
    body = (
      <ol className="min-h-0 flex-1 overflow-y-auto px-2 py-1" data-testid="timeline">
        {entries.map((e, i) => (
          <CheckpointRow
            key={e.id}
            entry={e}
            last={i === entries.length - 1}
            expanded={expanded === e.id}
            openFile={expanded === e.id ? openFile : null}
            onToggle={() => {
              setExpanded(expanded === e.id ? null : e.id);
              setOpenFile(null);
            }}
            onOpenFile={(p) => setOpenFile(openFile === p ? null : p)}
          />
        ))}
      </ol>
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="time-machine">
      {/* Right-aligned: the workbench's view title runs on over the header's left end. */}
      <div className="flex h-9 shrink-0 items-center justify-end gap-2 px-2">
        {root && <RetentionField />}
        <ToolButton title="Reload" onClick={reload}>
          <RefreshIcon size={15} />
        </ToolButton>
      </div>
      {body}
    </div>
  );
}
