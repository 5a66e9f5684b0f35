// The editor side of ghost-text suggestions: a debounce per document, an answer cache, and the
// switch and budget checked before any call.
import type * as Monaco from 'monaco-editor';
import { maskValue } from '../lib/secretMask';
import {
  isCompletionConfigured,
  PREFIX_LIMIT,
  requestCompletion,
  SUFFIX_LIMIT,
  type CompletionAnswer,
} from './completionClient';
import { useAutocompleteStore, type AutocompleteState } from './useAutocompleteStore';

export const DEBOUNCE_MS = 400;
export const CACHE_LIMIT = 256;
const KEY_PREFIX_CHARS = 400;
const KEY_SUFFIX_CHARS = 100;

interface CacheEntry {
  text: string;
  lastUsedMs: number;
}

/** Least recently used first out; a Map keeps insertion order, so a hit is moved to the end. */
export class CompletionCache {
  private entries = new Map<string, CacheEntry>();
  constructor(private readonly limit: number = CACHE_LIMIT) {}

  get(key: string): string | undefined {
    const e = this.entries.get(key);
    if (!e) return undefined;
    this.entries.delete(key);
    this.entries.set(key, { text: e.text, lastUsedMs: Date.now() });
    return e.text;
  }

  set(key: string, text: string): void {
    this.entries.delete(key);
    this.entries.set(key, { text, lastUsedMs: Date.now() });
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
  }

  get size(): number {
    return this.entries.size;
  }
}

export function cacheKey(language: string, prefix: string, suffix: string): string {
  return `${language}\n${prefix.slice(-KEY_PREFIX_CHARS)}\0${suffix.slice(0, KEY_SUFFIX_CHARS)}`;
}

/** `.env` and `.env.*` hold secrets: nothing of them is ever sent for a suggestion. */
export function isEnvFileName(path: string): boolean {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return /^\.env(\..*)?$/.test(name);
}

export interface InlineProviderDeps {
  request: (language: string, prefix: string, suffix: string, signal: AbortSignal) => Promise<CompletionAnswer>;
  isConfigured: () => boolean;
  budget: () => Pick<AutocompleteState, 'canRequest' | 'recordUsage'>;
  cache: CompletionCache;
  /** Pending debounce waits by document URI, shared by every registration. */
  waits: Map<string, () => void>;
  debounceMs: number;
}

// One cache and one table of waits for the page's life, whatever editors come and go.
const pageDeps: InlineProviderDeps = {
  request: requestCompletion,
  isConfigured: isCompletionConfigured,
  budget: () => useAutocompleteStore.getState(),
  cache: new CompletionCache(),
  waits: new Map(),
  debounceMs: DEBOUNCE_MS,
};

const NONE: Monaco.languages.InlineCompletions = { items: [] };

/** Resolves true after the pause, or false at once when a newer request for the document takes its place. */
function pause(waits: Map<string, () => void>, doc: string, ms: number): Promise<boolean> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      waits.delete(doc);
      resolve(true);
    }, ms);
    const cancel = () => {
      clearTimeout(timer);
      if (waits.get(doc) === cancel) waits.delete(doc);
      resolve(false);
    };
    waits.set(doc, cancel);
  });
}

// The request needs at most this much on either side; one character more tells it to cut.
function contextAround(
  model: Monaco.editor.ITextModel,
  position: Monaco.IPosition,
): { prefix: string; suffix: string } {
  const offset = model.getOffsetAt(position);
  const total = model.getValueLength();
  const from = model.getPositionAt(Math.max(0, offset - PREFIX_LIMIT - 1));
  const to = model.getPositionAt(Math.min(total, offset + SUFFIX_LIMIT + 1));
  const range = (a: Monaco.IPosition, b: Monaco.IPosition) => ({
    startLineNumber: a.lineNumber,
    startColumn: a.column,
    endLineNumber: b.lineNumber,
    endColumn: b.column,
  });
  return { prefix: model.getValueInRange(range(from, position)), suffix: model.getValueInRange(range(position, to)) };
}

export function createInlineProvider(deps: InlineProviderDeps = pageDeps): Monaco.languages.InlineCompletionsProvider {
  return {
    async provideInlineCompletions(model, position, _context, token) {
      const doc = model.uri.toString();
      deps.waits.get(doc)?.();
      if (isEnvFileName(model.uri.path)) return NONE;
      if (!deps.budget().canRequest() || !deps.isConfigured()) return NONE;
      if (model.getLineContent(position.lineNumber).trim().length < 2) return NONE;

      const language = model.getLanguageId();
      const { prefix, suffix } = contextAround(model, position);
      const key = cacheKey(language, prefix, suffix);
      const at = {
        startLineNumber: position.lineNumber,
        startColumn: position.column,
        endLineNumber: position.lineNumber,
        endColumn: position.column,
      };
      const suggest = (text: string): Monaco.languages.InlineCompletions =>
        text ? { items: [{ insertText: text, range: at }] } : NONE;

      const cached = deps.cache.get(key);
      if (cached !== undefined) return suggest(cached);

      if (!(await pause(deps.waits, doc, deps.debounceMs)) || token.isCancellationRequested) return NONE;

      const abort = new AbortController();
      const link = token.onCancellationRequested(() => abort.abort());
      try {
        const answer = await deps.request(language, prefix, suffix, abort.signal);
        if (token.isCancellationRequested || abort.signal.aborted) {
          // Not wanted any more, yet answered: the vendor billed those tokens.
          if (answer.tokens > 0) deps.budget().recordUsage(answer.tokens);
          return NONE;
        }
        const text = answer.text.replace(/[ \t]+$/, '');
        deps.cache.set(key, text);
        deps.budget().recordUsage(answer.tokens);
        return suggest(text);
      } catch (e) {
        if (!abort.signal.aborted) console.error('[completion] llm error', maskValue(e));
        return NONE;
      } finally {
        link.dispose();
      }
    },
    freeInlineCompletions() {},
  };
}

export function registerInlineCompletions(monaco: typeof Monaco): Monaco.IDisposable {
  return monaco.languages.registerInlineCompletionsProvider('*', createInlineProvider());
}
