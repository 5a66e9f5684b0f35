import { clsx } from 'clsx';
import { memo, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useViewport, visibleSlice, type Viewport } from '../ui/virtualRows';
import { hostCommands, type StatusEntry } from '../lib/hostCommands';
import { MinusIcon, PlusIcon, RefreshIcon } from '../ui/Icon';
import { hasCommandKey, shortcutLabel } from '../ui/keys';
import { showToast } from '../ui/useToastStore';
import {
  commitPlaceholder,
  commitToastBody,
  letterClass,
  letterOf,
  splitLists,
  splitPath,
  stageAllPaths,
  type ListKind,
} from './scmLists';
import { useDiffModalStore } from './useDiffModalStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the explorer's folder flow and error text, shared until they move to src/lib
import { errorText } from '../workspace/explorerActions';
import { useGitLoader } from './useGitLoader';
import { ToolButton } from '../ui/ToolButton';

export const STATUS_QUIET_MS = 200;

const loadStatus = () => hostCommands.gitStatus();

/** Rows and headers are this tall (`h-6`); the lists render only the rows on screen. */
const ROW = 24;
/** The list's top padding (`py-1`). */
const LIST_PADDING = 4;

const Row = memo(function Row({
  entry,
  list,
  busy,
  onAct,
}: {
  entry: StatusEntry;
  list: ListKind;
  busy: boolean;
  onAct: (path: string) => void;
}) {
  const letter = letterOf(entry, list);
  const hasDiff = letter !== '??';
  const { folder, name } = splitPath(entry.path);
  const actLabel = list === 'staged' ? 'Unstage' : 'Stage';
  const open = () => {
    if (hasDiff) useDiffModalStore.getState().openTo(entry.path);
  };
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="scm-row"
      data-list={list}
      data-path={entry.path}
      title={hasDiff ? `Open diff for ${entry.path}` : entry.path}
      onClick={open}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          open();
        }
      }}
      className={clsx(
        'group flex h-6 items-center gap-2 px-3 text-xs outline-none hover:bg-bg-2 focus-visible:bg-bg-2',
        hasDiff ? 'cursor-pointer' : 'cursor-default',
      )}
    >
      <span className={clsx('w-5 shrink-0 text-center font-mono text-[11px] font-semibold', letterClass(letter, list))}>
        {letter}
      </span>
      <span className="flex min-w-0 flex-1 items-baseline overflow-hidden whitespace-nowrap">
        <span className="truncate text-ink-2">{folder}</span>
        <span className="shrink-0 text-ink-0">{name}</span>
      </span>
      <button
        type="button"
        title={actLabel}
        aria-label={actLabel}
        disabled={busy}
        onClick={(e) => {
          e.stopPropagation();
          onAct(entry.path);
        }}
        className={clsx(
          'shrink-0 rounded p-0.5 text-ink-1 hover:bg-bg-3 hover:text-ink-0 focus:opacity-100',
          busy
            ? 'cursor-wait opacity-100 disabled:opacity-60'
            : 'opacity-0 group-focus-within:opacity-100 group-hover:opacity-100',
        )}
      >
        {list === 'staged' ? <MinusIcon size={13} /> : <PlusIcon size={13} />}
      </button>
    </div>
  );
});

function SectionHeader({
  label,
  count,
  action,
  onAction,
}: {
  label: string;
  count: number;
  action: string;
  onAction: () => void;
}) {
  return (
    <div className="sticky top-0 z-10 flex h-6 items-center gap-2 bg-bg-1 px-3 text-[11px] font-semibold uppercase tracking-wide text-ink-1">
      <span>{label}</span>
      <span className="font-normal text-ink-2">{count}</span>
      <span className="flex-1" />
      <button
        type="button"
        title={action}
        onClick={onAction}
        className="rounded px-1 py-0.5 text-[11px] font-normal normal-case tracking-normal text-ink-2 hover:bg-bg-3 hover:text-ink-0"
      >
        {action}
      </button>
    </div>
  );
}

function Section({
  label,
  entries,
  list,
  top,
  view,
  busy,
  action,
  onAction,
  onAct,
}: {
  label: string;
  entries: StatusEntry[];
  list: ListKind;
  /** Where the section's first row sits in the scrolled list. */
  top: number;
  view: Viewport;
  busy: ReadonlyMap<string, number>;
  action: string;
  onAction: () => void;
  onAct: (path: string) => void;
}) {
  const slice = visibleSlice(entries.length, ROW, { scrollTop: view.scrollTop - top, height: view.height });
  return (
    <section aria-label={label}>
      <SectionHeader label={label} count={entries.length} action={action} onAction={onAction} />
      <div style={{ height: slice.before }} />
      {entries.slice(slice.start, slice.end).map((e) => (
        <Row key={e.path} entry={e} list={list} busy={busy.has(e.path)} onAct={onAct} />
      ))}
      <div style={{ height: slice.after }} />
    </section>
  );
}

export function SourceControlView() {
  const { value, error, reload } = useGitLoader(loadStatus, STATUS_QUIET_MS);
  const entries = useMemo(() => value ?? [], [value]);
  const { staged, unstaged } = useMemo(() => splitLists(entries), [entries]);
  const [message, setMessage] = useState('');
  const [committing, setCommitting] = useState(false);
  const [busy, setBusy] = useState<ReadonlyMap<string, number>>(new Map());

  const mark = (paths: readonly string[], delta: 1 | -1) =>
    setBusy((prev) => {
      const next = new Map(prev);
      for (const p of paths) {
        const n = (next.get(p) ?? 0) + delta;
        if (n > 0) next.set(p, n);
        else next.delete(p);
      }
      return next;
    });

  const change = async (paths: string[], kind: 'stage' | 'unstage') => {
    if (paths.length === 0) return;
    mark(paths, 1);
    try {
      await (kind === 'stage' ? hostCommands.gitStage(paths) : hostCommands.gitUnstage(paths));
      reload();
    } catch (e) {
      showToast({ tone: 'danger', title: kind === 'stage' ? 'Stage failed' : 'Unstage failed', body: errorText(e) });
    } finally {
      mark(paths, -1);
    }
  };

  const trimmed = message.trim();
  const canCommit = staged.length > 0 && trimmed !== '' && !committing;

  const commit = async () => {
    if (!canCommit) return;
    setCommitting(true);
    try {
      const id = await hostCommands.gitCommit(trimmed);
      showToast({ tone: 'ok', title: `Committed ${id}`, body: commitToastBody(trimmed) });
      setMessage('');
      reload();
    } catch (e) {
      showToast({ tone: 'danger', title: 'Commit failed', body: errorText(e) });
    } finally {
      setCommitting(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && hasCommandKey(e)) {
      e.preventDefault();
      void commit();
    }
  };

  const stageAll = () => void change(stageAllPaths(unstaged), 'stage');
  const stageOne = (p: string) => void change([p], 'stage');
  const unstageOne = (p: string) => void change([p], 'unstage');
  const scroller = useRef<HTMLDivElement>(null);
  const view = useViewport(scroller);
  const noneToStage = stageAllPaths(unstaged).length === 0;

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="source-control">
      <div className="flex h-9 shrink-0 items-center justify-end gap-0.5 px-2">
        <ToolButton title="Refresh" onClick={reload}>
          <RefreshIcon size={15} />
        </ToolButton>
      </div>
      <div className="shrink-0 space-y-2 border-b border-edge px-3 pb-3">
        <textarea
          rows={2}
          value={message}
          onChange={(e) => setMessage(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder={commitPlaceholder(staged.length, shortcutLabel('Enter'))}
          aria-label="Commit message"
          className="block w-full resize-none rounded border border-edge bg-bg-inset px-2 py-1.5 text-xs text-ink-0 placeholder:text-ink-2 focus:border-accent focus:outline-none"
        />
        <div className="flex gap-2">
          <button
            type="button"
            disabled={!canCommit}
            onClick={() => void commit()}
            className={clsx(
              'flex-1 rounded px-2 py-1 text-xs font-medium',
              canCommit ? 'bg-accent text-white hover:bg-accent/90' : 'cursor-not-allowed bg-bg-3 text-ink-2',
            )}
          >
            {committing ? 'Committing…' : 'Commit'}
          </button>
          <button
            type="button"
            title="Stage all"
            disabled={noneToStage}
            onClick={stageAll}
            className="rounded border border-edge px-2 py-1 text-xs text-ink-1 hover:bg-bg-3 hover:text-ink-0 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent"
          >
            Stage all
          </button>
        </div>
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto py-1" data-testid="scm-list">
        {error !== null && <div className="whitespace-pre-wrap break-words px-3 py-2 text-xs text-danger">{error}</div>}
        {error === null && entries.length === 0 && <div className="px-3 py-2 text-xs text-ink-2">no changes</div>}
        {staged.length > 0 && (
          <Section
            label="Staged Changes"
            entries={staged}
            list="staged"
            top={LIST_PADDING + ROW}
            view={view}
            busy={busy}
            action="Unstage all"
            onAction={() =>
              void change(
                staged.map((e) => e.path),
                'unstage',
              )
            }
            onAct={unstageOne}
          />
        )}
        {unstaged.length > 0 && (
          <Section
            label="Changes"
            entries={unstaged}
            list="unstaged"
            top={LIST_PADDING + (staged.length > 0 ? ROW * (staged.length + 1) : 0) + ROW}
            view={view}
            busy={busy}
            action="Stage all"
            onAction={stageAll}
            onAct={stageOne}
          />
        )}
      </div>
    </div>
  );
}
