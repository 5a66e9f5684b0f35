import type * as Monaco from 'monaco-editor';

/** Seams that other features fill when they land; an empty one leaves the editor without it. */
export const editorServices: {
  registerInlineCompletions?: (monaco: typeof Monaco) => Monaco.IDisposable;
} = {};
