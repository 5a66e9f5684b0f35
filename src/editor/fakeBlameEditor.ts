// Just what the blame gutter uses of the editor and of the editor library, for its tests.
export function fakeBlameEditor(lineDecorationsWidth?: number | string) {
  let options: Record<string, unknown> = lineDecorationsWidth === undefined ? {} : { lineDecorationsWidth };
  const shown: { range: { a: number }; options: Record<string, unknown> }[][] = [];
  const widgets = new Set<{ getDomNode(): HTMLElement }>();
  const listeners = { move: new Set<(e: unknown) => void>(), leave: new Set<() => void>() };
  const subscribe =
    <T>(set: Set<T>) =>
    (f: T) => {
      set.add(f);
      return { dispose: () => set.delete(f) };
    };
  const editor = {
    createDecorationsCollection: () => ({
      set: (d: { range: { a: number }; options: Record<string, unknown> }[]) => shown.push(d),
      clear: () => shown.push([]),
      getRanges: () => (shown.at(-1) ?? []).map((d) => ({ startLineNumber: d.range.a })),
    }),
    getRawOptions: () => options,
    updateOptions: (o: Record<string, unknown>) => (options = { ...options, ...o }),
    getModel: () => null,
    getLayoutInfo: () => ({ decorationsLeft: 40 }),
    getTopForLineNumber: (n: number) => (n - 1) * 20,
    getScrollTop: () => 0,
    getOption: () => 20,
    addOverlayWidget: (w: { getDomNode(): HTMLElement }) => {
      widgets.add(w);
      document.body.append(w.getDomNode());
    },
    removeOverlayWidget: (w: { getDomNode(): HTMLElement }) => {
      widgets.delete(w);
      w.getDomNode().remove();
    },
    onMouseMove: subscribe(listeners.move),
    onMouseLeave: subscribe(listeners.leave),
    onDidScrollChange: () => ({ dispose: () => {} }),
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
    editor: { MouseTargetType: { CONTENT_TEXT: 6, GUTTER_LINE_DECORATIONS: 4 }, EditorOption: { lineHeight: 1 } },
  };
  const move = (type: number, lineNumber: number) => {
    for (const f of listeners.move) f({ target: { type, position: { lineNumber, column: 1 } } });
  };
  const leave = () => {
    for (const f of listeners.leave) f();
  };
  return { editor, monaco, shown, widgets, move, leave, options: () => options };
}
