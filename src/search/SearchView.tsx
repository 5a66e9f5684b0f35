import { clsx } from 'clsx';
import { useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { createLogger } from '../lib/logger';
import { showToast } from '../ui/useToastStore';
import { openEditors, revealLine, useWorkspaceRoot } from './editorAccess';
import { confirmToast, leftOutLines, plural, replacedToast, statusLine } from './searchTexts';
// eslint-disable-next-line import-x/no-restricted-paths -- the hook that follows the open workspace's changes, shared by every view that lists workspace state
import { useFollowWorkspace } from '../workspace/useFollowWorkspace';
import {
  hostSearchDeps,
  isAbortError,
  LINE_TEXT_LIMIT,
  replaceInFiles,
  searchWorkspaceText,
  type SearchHit,
  type SearchResult,
} from './textSearch';

const log = createLogger('search-panel');

export const SEARCH_DEBOUNCE_MS = 200;

interface Group {
  relPath: string;
  absPath: string;
  hits: SearchHit[];
}

export function groupHits(hits: SearchHit[]): Group[] {
  const groups = new Map<string, Group>();
  for (const h of hits) {
    let g = groups.get(h.relPath);
    if (!g) groups.set(h.relPath, (g = { relPath: h.relPath, absPath: h.absPath, hits: [] }));
    g.hits.push(h);
  }
  return [...groups.values()];
}

function Switch({ label, title, on, onToggle }: { label: string; title: string; on: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={on}
      onClick={onToggle}
      className={clsx(
        'rounded px-1.5 py-0.5 font-mono text-[11px]',
        on ? 'bg-accent/20 text-accent' : 'text-ink-2 hover:bg-bg-3 hover:text-ink-0',
      )}
    >
      {label}
    </button>
  );
}

function HitRow({ hit, replacement, showReplace }: { hit: SearchHit; replacement: string; showReplace: boolean }) {
  const visible = Math.min(hit.lineText.length, LINE_TEXT_LIMIT);
  const end = hit.col + hit.matchLen;
  const text = hit.lineText;
  return (
    <button
      type="button"
      data-testid="search-hit"
      onClick={() => revealLine(hit.absPath, hit.line).catch((e) => log.warn(`open failed for ${hit.absPath}`, e))}
      className="flex w-full items-baseline gap-2 px-2 py-0.5 text-left hover:bg-bg-2"
    >
      <span className="w-8 shrink-0 text-right font-mono text-[10px] text-ink-2">{hit.line}</span>
      <span className="min-w-0 truncate whitespace-pre font-mono text-[11px] text-ink-1">
        {end <= visible ? (
          <>
            {text.slice(0, hit.col)}
            {showReplace ? (
              <>
                <span className="bg-danger/20 text-danger line-through">{text.slice(hit.col, end)}</span>
                <span className="bg-ok/20 text-ok">{replacement}</span>
              </>
            ) : (
              <span className="rounded-sm bg-accent/25 text-ink-0">{text.slice(hit.col, end)}</span>
            )}
            {text.slice(end)}
          </>
        ) : (
          text
        )}
      </span>
    </button>
  );
}

const searchKey = (root: string | null, query: string, ...switches: boolean[]) =>
  JSON.stringify([root, query.trim(), ...switches]);

export function SearchView() {
  const root = useWorkspaceRoot();
  const [query, setQuery] = useState('');
  const [replacement, setReplacement] = useState('');
  const [showReplace, setShowReplace] = useState(false);
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [wholeWord, setWholeWord] = useState(false);
  const [regex, setRegex] = useState(false);
  const [result, setResult] = useState<SearchResult | null>(null);
  const [searching, setSearching] = useState(false);
  const [replacing, setReplacing] = useState(false);
  const [generation, setGeneration] = useState(0);
  const queryRef = useRef(query);
  queryRef.current = query;
  // The root, query and switches whose hits are on screen.
  const shownKey = useRef<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => input.current?.focus(), []);
  // Files changed by anyone (a terminal, another program, the agents) are searched again.
  useFollowWorkspace(() => {
    if (queryRef.current.trim()) setGeneration((g) => g + 1);
  });

  useEffect(() => {
    if (!root || !query.trim()) {
      setResult(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    const ctl = new AbortController();
    const asked = query;
    const key = searchKey(root, query, caseSensitive, wholeWord, regex);
    const show = (r: SearchResult) => {
      if (ctl.signal.aborted || queryRef.current !== asked) return;
      shownKey.current = key;
      setResult(r);
    };
    const timer = setTimeout(() => {
      // Another query's hits go as this one starts, and its own are shown as they are found; the
      // same query searched again (files changed) keeps its list until the new one is complete,
      // so that the list does not shrink and grow again.
      const again = shownKey.current === key;
      let first = true;
      if (!again) {
        shownKey.current = null;
        setResult(null);
      }
      searchWorkspaceText(root, asked, {
        caseSensitive,
        wholeWord,
        regex,
        signal: ctl.signal,
        onProgress: again
          ? undefined
          : (partial) => {
              // The first hits go to the screen at once: the events still coming in would
              // otherwise hold the render back until the throttle's next snapshot.
              if (first) flushSync(() => show(partial));
              else show(partial);
              first = false;
            },
      })
        .then(show)
        .catch((e) => {
          if (!isAbortError(e)) log.warn('searchWorkspaceText threw', e);
        })
        .finally(() => {
          if (!ctl.signal.aborted) setSearching(false);
        });
    }, SEARCH_DEBOUNCE_MS);
    return () => {
      clearTimeout(timer);
      ctl.abort();
    };
  }, [root, query, caseSensitive, wholeWord, regex, generation]);

  const groups = useMemo(() => groupHits(result?.hits ?? []), [result]);
  const status = statusLine({ root, query, options: { caseSensitive, wholeWord, regex }, searching, result });
  const leftOut = query.trim() ? leftOutLines(result) : [];
  // Only a finished search names every file that a replace must rewrite.
  const canReplace = !!result && !searching && result.fileCount > 0 && !result.regexError && !replacing;

  const runReplace = async () => {
    if (!result) return;
    const asked = query;
    // Every file with a match, also those past the shown hits, as the confirmation counted them.
    const files = result.matchedFiles;
    setReplacing(true);
    try {
      const r = await replaceInFiles(
        asked,
        replacement,
        files,
        { caseSensitive, wholeWord, regex },
        {
          ...hostSearchDeps,
          editors: openEditors,
        },
      );
      showToast({ ...replacedToast(r), ttl_ms: 8000 });
      if (queryRef.current === asked) setGeneration((g) => g + 1);
    } catch (e) {
      log.warn('replaceInFiles threw', e);
      showToast({
        tone: 'warn',
        title: 'Replace failed',
        body: e instanceof Error && e.message ? e.message : 'See the log for details.',
        ttl_ms: 8000,
      });
    } finally {
      setReplacing(false);
    }
  };

  const askReplace = () => {
    if (!result || !canReplace) return;
    showToast({
      tone: 'warn',
      ...confirmToast(result, replacement),
      action: { label: 'Replace', onClick: () => void runReplace() },
      ttl_ms: 12_000,
    });
  };

  return (
    <div data-testid="search-view" className="flex h-full flex-col text-xs">
      <div className="flex flex-col gap-1.5 border-b border-edge p-2">
        <div className="flex items-center gap-1">
          <button
            type="button"
            title={showReplace ? 'Hide replace input' : 'Show replace input'}
            aria-label={showReplace ? 'Hide replace input' : 'Show replace input'}
            onClick={() => setShowReplace((s) => !s)}
            className="w-4 shrink-0 text-ink-2 hover:text-ink-0"
          >
            {showReplace ? '▾' : '▸'}
          </button>
          <input
            ref={input}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder="Search in files…"
            spellCheck={false}
            className="min-w-0 flex-1 rounded border border-edge bg-bg-inset px-2 py-1 text-ink-0 outline-none focus:border-accent"
          />
          <Switch label="Aa" title="Match case" on={caseSensitive} onToggle={() => setCaseSensitive((v) => !v)} />
          <Switch label="ab|" title="Match whole word" on={wholeWord} onToggle={() => setWholeWord((v) => !v)} />
          <Switch label=".*" title="Use regular expression" on={regex} onToggle={() => setRegex((v) => !v)} />
        </div>
        {showReplace && (
          <div className="flex items-center gap-1 pl-5">
            <input
              value={replacement}
              onChange={(e) => setReplacement(e.target.value)}
              placeholder={regex ? 'Replace with (use $1, $2 for groups)…' : 'Replace with…'}
              spellCheck={false}
              className="min-w-0 flex-1 rounded border border-edge bg-bg-inset px-2 py-1 text-ink-0 outline-none focus:border-accent"
            />
            <button
              type="button"
              title="Replace all matches across the listed files"
              disabled={!canReplace}
              onClick={askReplace}
              className="shrink-0 rounded bg-bg-3 px-2 py-1 text-ink-0 hover:bg-bg-2 disabled:opacity-50"
            >
              {replacing ? 'Replacing…' : 'Replace All'}
            </button>
          </div>
        )}
        <div
          data-testid="search-status"
          className={clsx(
            'min-h-[1em] whitespace-pre-wrap break-words px-1 text-[11px]',
            status.warn ? 'text-warn' : 'text-ink-2',
          )}
        >
          {status.text}
        </div>
        {!searching && leftOut.length > 0 && (
          <div data-testid="search-left-out" className="px-1 text-[11px] text-warn">
            {leftOut.map((line) => (
              <div key={line}>{line}</div>
            ))}
          </div>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-auto py-1">
        {query.trim() &&
        result &&
        shownKey.current === searchKey(root, query, caseSensitive, wholeWord, regex) &&
        !result.regexError &&
        result.hits.length === 0 ? (
          <div className="px-3 py-2 text-ink-2">
            No matches for <span className="font-mono text-ink-1">{query}</span>.
          </div>
        ) : (
          groups.map((g) => (
            <div key={g.relPath} data-testid="search-group" className="mb-1">
              <div className="flex items-center gap-2 px-2 py-0.5 text-ink-0" title={g.relPath}>
                <span className="min-w-0 flex-1 truncate font-medium">{g.relPath}</span>
                <span className="shrink-0 text-[10px] text-ink-2">{plural(g.hits.length, 'match', 'matches')}</span>
              </div>
              {g.hits.map((h, i) => (
                <HitRow key={`${h.line}:${h.col}:${i}`} hit={h} replacement={replacement} showReplace={showReplace} />
              ))}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
