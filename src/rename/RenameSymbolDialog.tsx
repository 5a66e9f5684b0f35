import { clsx } from 'clsx';
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { createLogger } from '../lib/logger';
// eslint-disable-next-line import-x/no-restricted-paths -- the seam to the open editors that the search and rename flows share
import { currentRoot } from '../search/editorAccess';
// eslint-disable-next-line import-x/no-restricted-paths -- the wording of match counts that search and rename share
import { plural } from '../search/searchTexts';
// eslint-disable-next-line import-x/no-restricted-paths -- the workspace text walk is the search feature's engine, which other features drive
import { isAbortError, type ReplaceResult, type SearchHit } from '../search/textSearch';
import { showToast } from '../ui/useToastStore';
import { applyRename, groupByFile, previewRename, type RenameGroup } from './rename';
import { nameProblems, oldNameProblem } from './renameRules';
import { useRenameStore } from './useRenameStore';
import { isMacPlatform, shortcutLabel } from '../ui/keys';

const log = createLogger('rename');

export const PREVIEW_DEBOUNCE_MS = 350;
export const MAX_ROWS = 200;

const NO_TYPING_HELP = { spellCheck: false, autoCapitalize: 'off', autoCorrect: 'off', autoComplete: 'off' } as const;

export function renamedToast(r: ReplaceResult) {
  const unsaved = r.perFile.filter((f) => f.status === 'unsaved').map((f) => f.relPath);
  if (r.matchesReplaced === 0) {
    const body = unsaved.length
      ? `${plural(unsaved.length, 'file', 'files')} with unsaved edits left unchanged: ${unsaved.join(', ')}.`
      : 'The files may have changed between preview and apply.';
    return { tone: 'warn', title: 'No replacements made', body };
  }
  let body = `${plural(r.filesChanged, 'file', 'files')} updated`;
  if (r.filesSkipped > 0) body += `, ${r.filesSkipped} skipped`;
  body += '.';
  if (unsaved.length) body += ` Unsaved edits kept in: ${unsaved.join(', ')}; save or revert them, then rename again.`;
  return { tone: 'ok', title: `Renamed ${plural(r.matchesReplaced, 'occurrence', 'occurrences')}`, body };
}

function HitLine({ hit, oldName, newName }: { hit: SearchHit; oldName: string; newName: string }) {
  const end = hit.col + hit.matchLen;
  const same = hit.lineText.slice(hit.col, end) === oldName;
  return (
    <div data-testid="rename-hit" className="flex gap-2 px-3 py-0.5 font-mono text-[11px]">
      <span className="w-14 shrink-0 text-right text-ink-2">
        {hit.line}:{hit.col + 1}
      </span>
      <span className="min-w-0 truncate whitespace-pre text-ink-1">
        {same ? (
          <>
            {hit.lineText.slice(0, hit.col)}
            <span className="bg-danger/20 text-danger line-through">{oldName}</span>
            <span className="bg-ok/20 text-ok">{newName || '?'}</span>
            {hit.lineText.slice(end)}
          </>
        ) : (
          hit.lineText
        )}
      </span>
    </div>
  );
}

export function RenameSymbolDialog() {
  const open = useRenameStore((s) => s.open);
  const prefill = useRenameStore((s) => s.prefill);
  return open ? <RenameDialogBody key={prefill} prefill={prefill} /> : null;
}

function RenameDialogBody({ prefill }: { prefill: string }) {
  const close = useRenameStore((s) => s.closeRename);
  const [oldName, setOldName] = useState(prefill);
  const [newName, setNewName] = useState('');
  const [groups, setGroups] = useState<RenameGroup[] | null>(null);
  const [truncated, setTruncated] = useState(false);
  const [totalMatches, setTotalMatches] = useState(0);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [skipped, setSkipped] = useState<Set<string>>(new Set());
  const [applying, setApplying] = useState(false);
  const oldInput = useRef<HTMLInputElement>(null);
  const newInput = useRef<HTMLInputElement>(null);

  useEffect(() => (prefill ? newInput : oldInput).current?.focus(), [prefill]);

  useEffect(() => {
    if (oldNameProblem(oldName)) {
      setGroups(null);
      setError(null);
      setSearching(false);
      return;
    }
    const ctl = new AbortController();
    // eslint-disable-next-line @typescript-eslint/no-misused-promises -- the awaited call sits in a try whose catch reports every failure
    const timer = setTimeout(async () => {
      const root = currentRoot();
      if (!root) {
        setError('No workspace open.');
        return;
      }
      setSearching(true);
      setError(null);
      try {
        const r = await previewRename(root, oldName, { signal: ctl.signal });
        if (ctl.signal.aborted) return;
        if (r.regexError) {
          setError(r.regexError);
          setGroups([]);
        } else {
          setGroups(groupByFile(r.hits));
          setTotalMatches(r.totalMatches);
          setTruncated(r.truncated);
        }
        setSkipped(new Set());
      } catch (e) {
        if (ctl.signal.aborted || isAbortError(e)) return;
        log.warn('preview failed', e);
        setError(e instanceof Error && e.message ? e.message : 'Preview failed.');
        setGroups([]);
      }
      setSearching(false);
    }, PREVIEW_DEBOUNCE_MS);
    return () => {
      clearTimeout(timer);
      ctl.abort();
    };
  }, [oldName]);

  const included = useMemo(() => (groups ?? []).filter((g) => !skipped.has(g.relPath)), [groups, skipped]);
  const includedHits = included.reduce((n, g) => n + g.hits.length, 0);
  const problems = nameProblems(oldName, newName);
  const canApply = !applying && !searching && problems.length === 0 && included.length > 0;

  const dismiss = () => {
    if (!applying) close();
  };

  const apply = async () => {
    if (!canApply) return;
    setApplying(true);
    try {
      const r = await applyRename(oldName, newName, included);
      showToast(renamedToast(r));
      close();
    } catch (e) {
      log.warn('apply failed', e);
      showToast({
        tone: 'danger',
        title: 'Rename failed',
        body: e instanceof Error && e.message ? e.message : 'Unknown error.',
      });
      setApplying(false);
    }
  };

  let rowsLeft = MAX_ROWS;
  return createPortal(
    <div
      data-testid="rename-backdrop"
      className="fixed inset-0 z-[120] bg-black/40 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) dismiss();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          dismiss();
        } else if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
          e.preventDefault();
          void apply();
        }
      }}
    >
      <div
        role="dialog"
        aria-label="Rename symbol"
        className="mx-auto mt-[12vh] flex max-h-[76vh] w-[720px] max-w-[92vw] flex-col rounded-lg border border-edge bg-bg-1 shadow-xl"
      >
        <div className="flex items-baseline justify-between border-b border-edge px-4 py-3">
          <span className="text-sm font-semibold text-ink-0">Rename symbol</span>
          <span className="text-[11px] text-ink-2">
            Whole-word, case-sensitive · {shortcutLabel(isMacPlatform() ? '↵' : 'Enter')} to apply · esc to close
          </span>
        </div>
        <div className="flex items-center gap-2 px-4 pt-3">
          <input
            ref={oldInput}
            aria-label="Symbol to rename"
            placeholder="Symbol to rename"
            value={oldName}
            onChange={(e) => setOldName(e.target.value)}
            {...NO_TYPING_HELP}
            className="min-w-0 flex-1 rounded border border-edge bg-bg-inset px-2 py-1.5 font-mono text-xs text-ink-0 outline-none focus:border-accent"
          />
          <span className="text-ink-2">→</span>
          <input
            ref={newInput}
            aria-label="New name"
            placeholder="New name"
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
            {...NO_TYPING_HELP}
            className="min-w-0 flex-1 rounded border border-edge bg-bg-inset px-2 py-1.5 font-mono text-xs text-ink-0 outline-none focus:border-accent"
          />
        </div>
        <div className="min-h-[1.25rem] px-4 pt-1 text-[11px]">
          {problems.map((p) => (
            <div key={p} className="text-warn">
              {p}
            </div>
          ))}
          {error && <div className="text-danger">{error}</div>}
        </div>
        <div data-testid="rename-preview" className="min-h-0 flex-1 overflow-auto border-t border-edge py-1 text-xs">
          {oldNameProblem(oldName) ? (
            <div className="px-4 py-2 text-ink-2">Enter a symbol to preview matches.</div>
          ) : groups === null ? (
            <div className="px-4 py-2 text-ink-2">{searching ? 'Searching workspace…' : ' '}</div>
          ) : groups.length === 0 ? (
            !error && <div className="px-4 py-2 text-ink-2">No whole-word matches for {oldName}.</div>
          ) : (
            <>
              {truncated && (
                <div className="mx-3 my-1 rounded bg-warn/10 px-2 py-1 text-warn">
                  Showing first {groups.reduce((n, g) => n + g.hits.length, 0)} of {totalMatches}+ matches. Apply will
                  still cover the touched files in full.
                </div>
              )}
              {groups.map((g) => {
                const isSkipped = skipped.has(g.relPath);
                const listed = isSkipped ? [] : g.hits.slice(0, Math.max(0, rowsLeft));
                if (!isSkipped) rowsLeft -= listed.length;
                const more = isSkipped ? 0 : g.hits.length - listed.length;
                return (
                  <div key={g.relPath} data-testid="rename-group" className="py-0.5">
                    <label className="flex cursor-pointer items-center gap-2 px-3 py-0.5">
                      <input
                        type="checkbox"
                        checked={!isSkipped}
                        onChange={() =>
                          setSkipped((s) => {
                            const next = new Set(s);
                            if (next.has(g.relPath)) next.delete(g.relPath);
                            else next.add(g.relPath);
                            return next;
                          })
                        }
                      />
                      <span
                        className={clsx('min-w-0 flex-1 truncate text-ink-0', isSkipped && 'line-through opacity-60')}
                      >
                        {g.relPath}
                      </span>
                      <span className="text-[10px] text-ink-2">{plural(g.hits.length, 'hit', 'hits')}</span>
                    </label>
                    {listed.map((h, i) => (
                      <HitLine key={`${h.line}:${h.col}:${i}`} hit={h} oldName={oldName} newName={newName} />
                    ))}
                    {more > 0 && (
                      <div className="px-3 py-0.5 pl-[5.5rem] text-[11px] text-ink-2">
                        …and {more} more in this file (will be renamed on apply)
                      </div>
                    )}
                  </div>
                );
              })}
            </>
          )}
        </div>
        <div className="flex items-center gap-2 border-t border-edge px-4 py-2.5">
          <span data-testid="rename-footer" className="flex-1 text-[11px] text-ink-2">
            {groups && groups.length > 0
              ? `${plural(includedHits, 'occurrence', 'occurrences')} in ${plural(included.length, 'file', 'files')}` +
                (skipped.size > 0 ? ` · ${skipped.size} skipped` : '')
              : 'Whole-word, case-sensitive match.'}
          </span>
          <button
            type="button"
            disabled={applying}
            onClick={close}
            className="rounded bg-bg-3 px-3 py-1 text-xs text-ink-0 disabled:opacity-50"
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={!canApply}
            onClick={() => void apply()}
            className="rounded bg-accent px-3 py-1 text-xs font-semibold text-white disabled:opacity-50"
          >
            {applying ? 'Renaming…' : `Rename ${plural(includedHits, 'occurrence', 'occurrences')}`}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
