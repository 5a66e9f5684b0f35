import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';

const line = (n: number, author: string) => ({
  line: n,
  sha: 'abcdef1',
  sha_full: 'abcdef1234',
  author,
  author_email: 'a@example.com',
  summary: 'work',
  commit_time: 1,
  local_marker: false,
});

// Just what the gutter uses of the editor and of the editor library.
function fakeEditor(lineDecorationsWidth?: number | string) {
  let options: Record<string, unknown> = lineDecorationsWidth === undefined ? {} : { lineDecorationsWidth };
  const shown: { options: Record<string, unknown> }[][] = [];
  const editor = {
    createDecorationsCollection: () => ({
      set: (d: { options: Record<string, unknown> }[]) => shown.push(d),
      clear: () => shown.push([]),
      getRanges: () => [],
    }),
    getRawOptions: () => options,
    updateOptions: (o: Record<string, unknown>) => (options = { ...options, ...o }),
    getModel: () => null,
  };
  const monaco = {
    Range: class {
      constructor(
        readonly a: number,
        readonly b: number,
        readonly c: number,
        readonly d: number,
      ) {}
    },
    languages: { registerHoverProvider: () => ({ dispose: () => {} }) },
  };
  return { editor, monaco, shown, options: () => options };
}

afterEach(() => removeFakeBridge());

describe('the blame gutter', () => {
  it.each([
    ['an editor with the default margin', undefined, 10],
    ['an editor with a margin of its own', 24, 24],
  ])('puts the labels in a widened margin, never in the text, and gives the margin back: %s', async (_, before, after) => {
    installFakeBridge((cmd) => (cmd === 'git_blame' ? [line(1, 'Ada'), line(2, 'A very long author name')] : null));
    vi.resetModules();
    const { createBlameGutter, BLAME_MARGIN } = await import('./blameGutter');
    const f = fakeEditor(before);
    const gutter = createBlameGutter(f.editor as never, f.monaco as never, '/w/a.ts', 'typescript');
    await gutter.show('text');
    expect(f.options().lineDecorationsWidth).toBe(BLAME_MARGIN);
    const decorations = f.shown.at(-1)!;
    expect(decorations.map((d) => d.options.linesDecorationsClassName)).toEqual([
      'velmar-blame-pseudo blame-line-1',
      'velmar-blame-pseudo blame-line-2',
    ]);
    // Content placed before the text would push the code right and break wrapped lines.
    expect(decorations.some((d) => 'beforeContentClassName' in d.options)).toBe(false);
    gutter.hide();
    expect(f.options().lineDecorationsWidth).toBe(after);
    await gutter.show('text');
    gutter.dispose();
    expect(f.options().lineDecorationsWidth).toBe(after);
  });
});
