// How search and rename reach the workspace root and the editor tabs: through the stores that the
// workbench registers, read at the moment of use.
import { featureStores, useFeature, type EditorTabsFeature } from '../workbench/features';
import type { OpenEditors } from './textSearch';

export interface EditorSelection {
  path: string;
  text: string;
  startLine: number;
  endLine: number;
}

/** The parts of the tabs store beyond the shell's minimum that these features use when present. */
export type EditorTabs = EditorTabsFeature & {
  selection?: EditorSelection | null;
  reload?(path: string): Promise<unknown>;
  gotoLine?(path: string, line: number, column?: number): Promise<unknown>;
};

export function editorTabs(): EditorTabs | null {
  return (featureStores.editorTabs?.getState() as EditorTabs | undefined) ?? null;
}

export function currentRoot(): string | null {
  return featureStores.workspace?.getState().root ?? null;
}

export function useWorkspaceRoot(): string | null {
  return useFeature(featureStores.workspace, (s) => s.root, null);
}

export const openEditors: OpenEditors = {
  isDirty(path) {
    const tab = editorTabs()?.tabs.find((t) => t.path === path);
    return !!tab && tab.content !== tab.baseline;
  },
  async reload(path) {
    const tabs = editorTabs();
    if (!tabs?.tabs.some((t) => t.path === path) || !tabs.reload) return;
    await tabs.reload(path);
  },
};

export async function revealLine(path: string, line: number): Promise<void> {
  const tabs = editorTabs();
  if (!tabs) return;
  if (tabs.gotoLine) await tabs.gotoLine(path, line);
  else await tabs.open(path);
}
