import type * as Monaco from 'monaco-editor';
import { createLogger } from '../lib/logger';
import { blameHover, blameLabel, blameScopeClass, cssString, fetchBlame } from './blameCache';

const log = createLogger('blame-gutter');

export const SHARED_STYLE_ID = 'velmar-blame-gutter-style';

/** Room for a label at its longest (14ch, its padding, margin and border) beside the line numbers. */
export const BLAME_MARGIN = '16ch';
// The editor's own width of that margin when none is set.
const DEFAULT_MARGIN = 10;

// The palette's tokens are RGB triplets, hence rgb() around them.
const SHARED_RULES = `.velmar-blame-pseudo::before {
  display: inline-block; max-width: 14ch; overflow: hidden; text-overflow: ellipsis; white-space: nowrap;
  padding-right: 0.5ch; margin-right: 0.5ch; color: rgb(var(--ink-2, 140 140 140)); font-style: normal;
  opacity: 0.8; border-right: 1px solid rgb(var(--edge, 46 46 46));
}`;

function ensureSharedStyle(): void {
  if (document.getElementById(SHARED_STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = SHARED_STYLE_ID;
  style.textContent = SHARED_RULES;
  document.head.append(style);
}

export interface BlameGutter {
  /** Blames `text` (the saved text of the file) and shows it; a newer call supersedes an older one. */
  show(text: string): Promise<void>;
  hide(): void;
  dispose(): void;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function createBlameGutter(
  editor: Monaco.editor.IStandaloneCodeEditor,
  monaco: typeof Monaco,
  path: string,
  language: string,
): BlameGutter {
  const scope = blameScopeClass(path);
  const decorations = editor.createDecorationsCollection();
  let hover: Monaco.IDisposable | null = null;
  let style: HTMLStyleElement | null = null;
  let ticket = 0;
  let disposed = false;
  // The labels live in the margin beside the line numbers, widened while they show: inside the
  // text they would push code past the right edge and throw off the wrapping of long lines.
  let marginBefore: Monaco.editor.IEditorOptions['lineDecorationsWidth'] | null = null;

  const clear = () => {
    decorations.clear();
    hover?.dispose();
    hover = null;
    style?.remove();
    style = null;
    if (marginBefore !== null) {
      editor.updateOptions({ lineDecorationsWidth: marginBefore });
      marginBefore = null;
    }
  };

  return {
    async show(text) {
      const mine = ++ticket;
      clear();
      let lines;
      try {
        lines = await fetchBlame(path, text);
      } catch (e) {
        log.warn(`blame fetch failed for ${path}: ${messageOf(e)}`);
        return;
      }
      if (mine !== ticket || disposed) return;
      ensureSharedStyle();
      const now = Math.floor(Date.now() / 1000);
      style = document.createElement('style');
      style.dataset.blameScope = scope;
      style.textContent = lines
        .map((l) => `.${scope} .blame-line-${l.line}.velmar-blame-pseudo::before { content: "${cssString(blameLabel(l, now))}"; }`)
        .join('\n');
      document.head.append(style);
      marginBefore = editor.getRawOptions().lineDecorationsWidth ?? DEFAULT_MARGIN;
      editor.updateOptions({ lineDecorationsWidth: BLAME_MARGIN });
      // Decorations move with the text, so the label stays on its line while the user edits.
      decorations.set(
        lines.map((l) => ({
          range: new monaco.Range(l.line, 1, l.line, 1),
          options: { isWholeLine: true, linesDecorationsClassName: `velmar-blame-pseudo blame-line-${l.line}` },
        })),
      );
      hover = monaco.languages.registerHoverProvider(language, {
        provideHover(model, position) {
          if (model !== editor.getModel()) return null;
          const index = decorations.getRanges().findIndex((r) => r.startLineNumber === position.lineNumber);
          if (index < 0 || !lines[index]) return null;
          return { contents: [{ value: blameHover(lines[index], Math.floor(Date.now() / 1000)) }] };
        },
      });
    },
    hide() {
      ticket++;
      clear();
    },
    dispose() {
      disposed = true;
      ticket++;
      clear();
    },
  };
}
