import type * as Monaco from 'monaco-editor';
import type { BlameLine } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { blameHover, blameHoverParts, blameLabel, blameScopeClass, cssString, fetchBlame } from './blameCache';

const log = createLogger('blame-gutter');

export const SHARED_STYLE_ID = 'velmar-blame-gutter-style';

/**
 * Room for a label at its longest (an author cut to ten characters, " · " and an age such as
 * "11mo ago" need 21ch; 24ch leaves slack for wide glyphs), its gap from the line number,
 * padding and border.
 */
export const BLAME_MARGIN = '27ch';
// The editor's own width of that margin when none is set.
const DEFAULT_MARGIN = 10;

// The palette's tokens are RGB triplets, hence rgb() around them.
const SHARED_RULES = `.velmar-blame-pseudo::before {
  display: inline-block; max-width: 24ch; overflow: hidden; text-overflow: ellipsis; white-space: nowrap;
  margin-left: 1ch; padding-right: 0.5ch; margin-right: 0.5ch; color: rgb(var(--ink-2, 140 140 140)); font-style: normal;
  opacity: 0.8; border-right: 1px solid rgb(var(--edge, 46 46 46));
}
.velmar-blame-hover {
  position: absolute; z-index: 50; max-width: 60ch; padding: 4px 8px; border-radius: 4px; pointer-events: none;
  background: rgb(var(--bg-1, 50 50 50)); color: rgb(var(--ink-0, 230 230 230));
  border: 1px solid rgb(var(--edge, 46 46 46)); box-shadow: 0 2px 8px rgb(0 0 0 / 0.25);
  font-size: 12px; line-height: 1.5; white-space: pre-wrap;
}
.velmar-blame-hover strong { display: block; margin-bottom: 2px; }`;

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

  // The editor's own hover answers over the text only; over the margin, where the labels are,
  // this small widget names the commit.
  const marginHover = document.createElement('div');
  marginHover.className = 'velmar-blame-hover';
  marginHover.setAttribute('role', 'tooltip');
  marginHover.dataset.testid = 'blame-margin-hover';
  marginHover.style.display = 'none';
  const widget: Monaco.editor.IOverlayWidget = {
    getId: () => `velmar.blame-hover.${scope}`,
    getDomNode: () => marginHover,
    getPosition: () => null,
  };
  let widgetAdded = false;
  let mouse: Monaco.IDisposable[] = [];
  let shownLine = 0;

  const hideMarginHover = () => {
    shownLine = 0;
    marginHover.style.display = 'none';
  };

  const showMarginHover = (lineNumber: number, line: BlameLine) => {
    if (shownLine === lineNumber) return;
    shownLine = lineNumber;
    const parts = blameHoverParts(line, Math.floor(Date.now() / 1000));
    const heading = document.createElement('strong');
    heading.textContent = parts.heading;
    marginHover.replaceChildren(heading, parts.lines.filter(Boolean).join('\n'));
    const layout = editor.getLayoutInfo();
    const top =
      editor.getTopForLineNumber(lineNumber) -
      editor.getScrollTop() +
      editor.getOption(monaco.editor.EditorOption.lineHeight);
    marginHover.style.left = `${layout.decorationsLeft}px`;
    marginHover.style.top = `${top}px`;
    marginHover.style.display = 'block';
  };

  const clear = () => {
    decorations.clear();
    hover?.dispose();
    hover = null;
    for (const d of mouse) d.dispose();
    mouse = [];
    hideMarginHover();
    if (widgetAdded) {
      editor.removeOverlayWidget(widget);
      widgetAdded = false;
    }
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
        .map(
          (l) =>
            `.${scope} .blame-line-${l.line}.velmar-blame-pseudo::before { content: "${cssString(blameLabel(l, now))}"; }`,
        )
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
      const blamed = lines;
      const lineAt = (lineNumber: number) => {
        const index = decorations.getRanges().findIndex((r) => r.startLineNumber === lineNumber);
        return index < 0 ? undefined : blamed[index];
      };
      editor.addOverlayWidget(widget);
      widgetAdded = true;
      mouse = [
        editor.onMouseMove((e) => {
          const lineNumber = e.target.position?.lineNumber;
          const line =
            e.target.type === monaco.editor.MouseTargetType.GUTTER_LINE_DECORATIONS && lineNumber
              ? lineAt(lineNumber)
              : undefined;
          if (line && lineNumber) showMarginHover(lineNumber, line);
          else hideMarginHover();
        }),
        editor.onMouseLeave(hideMarginHover),
        editor.onDidScrollChange(hideMarginHover),
      ];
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
