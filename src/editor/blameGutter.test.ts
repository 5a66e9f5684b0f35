import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { fakeBlameEditor } from './fakeBlameEditor';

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

afterEach(() => removeFakeBridge());

describe('the blame gutter', () => {
  it.each([
    ['an editor with the default margin', undefined, 10],
    ['an editor with a margin of its own', 24, 24],
  ])(
    'puts the labels in a widened margin, never in the text, and gives the margin back: %s',
    async (_, before, after) => {
      installFakeBridge((cmd) => (cmd === 'git_blame' ? [line(1, 'Ada'), line(2, 'A very long author name')] : null));
      vi.resetModules();
      const { createBlameGutter, BLAME_MARGIN } = await import('./blameGutter');
      const f = fakeBlameEditor(before);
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
    },
  );

  it('hovering a label in the margin names its commit; the text, leaving or hiding take it away', async () => {
    installFakeBridge((cmd) =>
      cmd === 'git_blame'
        ? [
            { ...line(1, 'Ada Lovelace'), summary: 'Count_the *notes*' },
            { ...line(2, 'Bob'), local_marker: true },
          ]
        : null,
    );
    vi.resetModules();
    const { createBlameGutter } = await import('./blameGutter');
    const f = fakeBlameEditor();
    const gutter = createBlameGutter(f.editor as never, f.monaco as never, '/w/a.ts', 'typescript');
    await gutter.show('text');
    const hover = () => document.querySelector<HTMLElement>('[data-testid="blame-margin-hover"]');
    expect(hover()?.style.display).toBe('none');
    f.move(4, 1);
    expect(hover()?.style.display).toBe('block');
    // Plain text: a summary is shown as written, never read as markup.
    expect(hover()?.querySelector('strong')?.textContent).toBe('Count_the *notes*');
    expect(hover()?.textContent).toContain('abcdef1 · Ada Lovelace <a@example.com>');
    expect(hover()?.textContent).toContain('1970-01-01');
    expect(hover()?.style.top).toBe('20px');
    f.move(4, 2);
    expect(hover()?.textContent).toBe("Uncommitted changeThis line has local edits that aren't in any commit yet.");
    expect(hover()?.style.top).toBe('40px');
    f.move(6, 1);
    expect(hover()?.style.display).toBe('none');
    f.move(4, 1);
    f.leave();
    expect(hover()?.style.display).toBe('none');
    f.move(4, 1);
    gutter.hide();
    expect(hover()).toBeNull();
    f.move(4, 1);
    expect(hover()).toBeNull();
    gutter.dispose();
  });
});
