// @vitest-environment node
import type * as Monaco from 'monaco-editor';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CompletionAnswer } from './completionClient';
import {
  CompletionCache,
  cacheKey,
  createInlineProvider,
  isEnvFileName,
  type InlineProviderDeps,
} from './inlineProvider';

/** Just what the provider reads of a Monaco text model, over a plain string with "\n" line ends. */
class FakeModel {
  constructor(
    public text: string,
    public path = '/ws/a.ts',
    private language = 'typescript',
  ) {}
  get uri() {
    return { path: this.path, toString: () => `file://${this.path}` };
  }
  private lines() {
    return this.text.split('\n');
  }
  getLanguageId() {
    return this.language;
  }
  getLineContent(line: number) {
    return this.lines()[line - 1];
  }
  getValueLength() {
    return this.text.length;
  }
  getOffsetAt(p: Monaco.IPosition) {
    const lines = this.lines();
    let offset = 0;
    for (let i = 0; i < p.lineNumber - 1; i++) offset += lines[i].length + 1;
    return offset + p.column - 1;
  }
  getPositionAt(offset: number): Monaco.IPosition {
    const before = this.text.slice(0, offset).split('\n');
    return { lineNumber: before.length, column: before[before.length - 1].length + 1 };
  }
  getValueInRange(r: Monaco.IRange) {
    return this.text.slice(
      this.getOffsetAt({ lineNumber: r.startLineNumber, column: r.startColumn }),
      this.getOffsetAt({ lineNumber: r.endLineNumber, column: r.endColumn }),
    );
  }
  /** The position just after the whole text. */
  end(): Monaco.IPosition {
    return this.getPositionAt(this.text.length);
  }
}

class Token {
  isCancellationRequested = false;
  private listeners: (() => void)[] = [];
  onCancellationRequested = (cb: () => void) => {
    this.listeners.push(cb);
    return { dispose: () => (this.listeners = this.listeners.filter((l) => l !== cb)) };
  };
  cancel() {
    this.isCancellationRequested = true;
    for (const l of this.listeners) l();
  }
}

interface Call {
  language: string;
  prefix: string;
  suffix: string;
  signal: AbortSignal;
  answer(a: CompletionAnswer): void;
  fail(e: unknown): void;
}

let calls: Call[];
let budget: { enabled: boolean; used: number[]; canRequest: () => boolean; recordUsage: (n: number) => boolean };
let configured: boolean;
let deps: InlineProviderDeps;

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  configured = true;
  budget = {
    enabled: true,
    used: [],
    canRequest: () => budget.enabled,
    recordUsage: (n) => (budget.used.push(n), true),
  };
  deps = {
    request: (language, prefix, suffix, signal) =>
      new Promise((answer, fail) => calls.push({ language, prefix, suffix, signal, answer, fail })),
    isConfigured: () => configured,
    budget: () => budget,
    cache: new CompletionCache(),
    waits: new Map(),
    debounceMs: 400,
  };
});
afterEach(() => vi.useRealTimers());

const provide = (model: FakeModel, token = new Token(), position = model.end()) =>
  createInlineProvider(deps).provideInlineCompletions(
    model as unknown as Monaco.editor.ITextModel,
    position as Monaco.Position,
    {} as Monaco.languages.InlineCompletionContext,
    token as unknown as Monaco.CancellationToken,
  ) as Promise<Monaco.languages.InlineCompletions>;

const texts = (r: Monaco.languages.InlineCompletions) => r.items.map((i) => i.insertText);

describe('the debounce', () => {
  it('fast typing makes one call, 400 ms after the last keystroke; the earlier requests end empty', async () => {
    const model = new FakeModel('const va');
    const first = provide(model);
    await vi.advanceTimersByTimeAsync(150);
    model.text = 'const val';
    const second = provide(model);
    await vi.advanceTimersByTimeAsync(150);
    model.text = 'const valu';
    const third = provide(model);
    expect(texts(await first)).toEqual([]);
    expect(texts(await second)).toEqual([]);
    await vi.advanceTimersByTimeAsync(399);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(1);
    expect(calls[0].prefix).toBe('const valu');
    calls[0].answer({ text: 'e = 1;', tokens: 12 });
    expect(texts(await third)).toEqual(['e = 1;']);
    expect(budget.used).toEqual([12]);
  });

  it('each document waits on its own', async () => {
    const a = provide(new FakeModel('alpha', '/ws/a.ts'));
    const b = provide(new FakeModel('beta', '/ws/b.ts'));
    await vi.advanceTimersByTimeAsync(400);
    expect(calls.map((c) => c.prefix)).toEqual(['alpha', 'beta']);
    calls[0].answer({ text: 'A', tokens: 1 });
    calls[1].answer({ text: 'B', tokens: 1 });
    expect([texts(await a), texts(await b)]).toEqual([['A'], ['B']]);
  });

  it('a request the editor cancels during the wait makes no call', async () => {
    const token = new Token();
    const r = provide(new FakeModel('const x'), token);
    await vi.advanceTimersByTimeAsync(200);
    token.cancel();
    await vi.advanceTimersByTimeAsync(400);
    expect(texts(await r)).toEqual([]);
    expect(calls).toHaveLength(0);
  });
});

describe('what is never asked for', () => {
  it.each([
    ['the switch is off', () => (budget.enabled = false), 'const x'],
    ['there is no completion client', () => (configured = false), 'const x'],
    ['the line is empty', () => {}, 'const x\n'],
    ['the line holds only white space', () => {}, 'const x\n   \t'],
    ['the line holds one character', () => {}, 'const x\n  y  '],
  ])('no call when %s', async (_name, arrange, text) => {
    arrange();
    const r = provide(new FakeModel(text));
    await vi.advanceTimersByTimeAsync(1000);
    expect(texts(await r)).toEqual([]);
    expect(calls).toHaveLength(0);
  });

  it.each([
    ['/ws/.env', false],
    ['/ws/.env.local', false],
    ['/ws/app/.env.production', false],
    ['/ws/.env.', false],
    ['/ws/.envrc', true],
    ['/ws/a.env', true],
    ['/ws/env', true],
    ['/ws/.environment', true],
    ['/ws/.env/config.ts', true],
  ])('%s asks: %s', async (path, asks) => {
    expect(isEnvFileName(path)).toBe(!asks);
    const r = provide(new FakeModel('SECRET=abc', path));
    await vi.advanceTimersByTimeAsync(400);
    expect(calls).toHaveLength(asks ? 1 : 0);
    calls[0]?.answer({ text: '', tokens: 1 });
    expect(texts(await r)).toEqual([]);
  });
});

describe('the cache', () => {
  it('a position already completed answers from the cache without a call or a count', async () => {
    const model = new FakeModel('let total = ');
    const first = provide(model);
    await vi.advanceTimersByTimeAsync(400);
    calls[0].answer({ text: 'a + b;', tokens: 20 });
    expect(texts(await first)).toEqual(['a + b;']);
    model.text = 'let total = x';
    const moved = provide(model);
    await vi.advanceTimersByTimeAsync(400);
    calls[1].answer({ text: '', tokens: 5 });
    expect(texts(await moved)).toEqual([]);

    model.text = 'let total = ';
    expect(texts(await provide(model))).toEqual(['a + b;']);
    // An empty answer is cached too.
    model.text = 'let total = x';
    expect(texts(await provide(model))).toEqual([]);
    expect(calls).toHaveLength(2);
    expect(budget.used).toEqual([20, 5]);
  });

  it('the key is the language, the last 400 characters before the cursor and the first 100 after it', async () => {
    const head = 'h'.repeat(50);
    const before = 'b'.repeat(400);
    const after = 'a'.repeat(100);
    const model = new FakeModel(`${head}${before}${after}TAIL`);
    const cursor = model.getPositionAt(head.length + before.length);
    const r = provide(model, new Token(), cursor);
    await vi.advanceTimersByTimeAsync(400);
    calls[0].answer({ text: 'X', tokens: 1 });
    await r;
    // Other text beyond either window: still a hit.
    const other = new FakeModel(`zzz${before}${after}other`);
    expect(texts(await provide(other, new Token(), other.getPositionAt(3 + before.length)))).toEqual(['X']);
    // Another language at the same text: a miss.
    const js = new FakeModel(model.text, '/ws/a.js', 'javascript');
    const miss = provide(js, new Token(), cursor);
    await vi.advanceTimersByTimeAsync(400);
    expect(calls).toHaveLength(2);
    calls[1].answer({ text: '', tokens: 0 });
    await miss;
  });

  it('keeps at most its limit, the least recently used going first', () => {
    const cache = new CompletionCache(3);
    for (const k of ['a', 'b', 'c']) cache.set(k, k.toUpperCase());
    expect(cache.get('a')).toBe('A');
    cache.set('d', 'D');
    expect([cache.get('a'), cache.get('b'), cache.get('c'), cache.get('d')]).toEqual(['A', undefined, 'C', 'D']);
    expect(cache.size).toBe(3);
    expect(cacheKey('ts', 'p', 's')).toBe('ts\np\0s');
  });
});

describe('the answer', () => {
  it('loses spaces and tabs at its very end and is inserted at the cursor', async () => {
    const model = new FakeModel('function f() {\n  return \n}', '/ws/f.ts');
    const cursor = { lineNumber: 2, column: 10 };
    const r = provide(model, new Token(), cursor);
    await vi.advanceTimersByTimeAsync(400);
    expect([calls[0].prefix, calls[0].suffix]).toEqual(['function f() {\n  return ', '\n}']);
    calls[0].answer({ text: '42;\n \t ', tokens: 9 });
    const result = await r;
    expect(result.items).toEqual([
      { insertText: '42;\n', range: { startLineNumber: 2, startColumn: 10, endLineNumber: 2, endColumn: 10 } },
    ]);
  });

  it('sends at most 4001 characters before the cursor and 1001 after, so the call can mark the cuts', async () => {
    const model = new FakeModel(`${'p'.repeat(5000)}${'s'.repeat(3000)}`);
    const r = provide(model, new Token(), model.getPositionAt(5000));
    await vi.advanceTimersByTimeAsync(400);
    expect([calls[0].prefix.length, calls[0].suffix.length]).toEqual([4001, 1001]);
    calls[0].answer({ text: '', tokens: 0 });
    await r;
  });

  it('cancelled after the answer came: no suggestion and not cached, but its tokens count', async () => {
    const token = new Token();
    const model = new FakeModel('const answer = ');
    const r = provide(model, token);
    await vi.advanceTimersByTimeAsync(400);
    token.cancel();
    expect(calls[0].signal.aborted).toBe(true);
    calls[0].answer({ text: '', tokens: 77 });
    expect(texts(await r)).toEqual([]);
    expect(budget.used).toEqual([77]);
    const again = provide(model);
    await vi.advanceTimersByTimeAsync(400);
    expect(calls).toHaveLength(2);
    calls[1].answer({ text: 'x', tokens: 1 });
    expect(texts(await again)).toEqual(['x']);
  });

  it('an aborted call ends silently; another failure is logged as an llm error', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const token = new Token();
    const aborted = provide(new FakeModel('abc'), token);
    await vi.advanceTimersByTimeAsync(400);
    token.cancel();
    calls[0].fail(Object.assign(new Error('Request was aborted.'), { name: 'AbortError' }));
    expect(texts(await aborted)).toEqual([]);
    expect(error).not.toHaveBeenCalled();

    const failed = provide(new FakeModel('abd'));
    await vi.advanceTimersByTimeAsync(400);
    const boom = new Error('500 upstream');
    calls[1].fail(boom);
    expect(texts(await failed)).toEqual([]);
    expect(error).toHaveBeenCalledWith('[completion] llm error', boom);
    expect(budget.used).toEqual([]);
  });
});
