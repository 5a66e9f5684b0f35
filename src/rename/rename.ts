// Preview and apply of a text-level rename: every whole-word, case-sensitive occurrence.
// eslint-disable-next-line import-x/no-restricted-paths -- the seam to the open editors that the search and rename flows share
import { openEditors } from '../search/editorAccess';
/* eslint-disable import-x/no-restricted-paths -- the workspace text walk is the search feature's engine, which other features drive */
import {
  hostSearchDeps,
  replaceInFiles,
  searchWorkspaceText,
  type ReplaceResult,
  type SearchDeps,
  type SearchHit,
  type SearchResult,
} from '../search/textSearch';
/* eslint-enable import-x/no-restricted-paths */

export const RENAME_MAX_RESULTS = 500;

// "$" is part of an identifier here (`$store`), which the engine's word boundary does not know.
const RENAME_MATCH = { caseSensitive: true, identifier: true } as const;

export interface RenameGroup {
  relPath: string;
  absPath: string;
  hits: SearchHit[];
}

export function previewRename(
  root: string,
  oldName: string,
  { maxResults = RENAME_MAX_RESULTS, signal }: { maxResults?: number; signal?: AbortSignal } = {},
  deps: SearchDeps = hostSearchDeps,
): Promise<SearchResult> {
  return searchWorkspaceText(root, oldName, { ...RENAME_MATCH, maxResults, signal }, deps);
}

export function groupByFile(hits: SearchHit[]): RenameGroup[] {
  const groups = new Map<string, RenameGroup>();
  for (const h of hits) {
    let g = groups.get(h.relPath);
    if (!g) groups.set(h.relPath, (g = { relPath: h.relPath, absPath: h.absPath, hits: [] }));
    g.hits.push(h);
  }
  return [...groups.values()];
}

/** The new name goes in as typed; clean tabs of rewritten files are reloaded, dirty ones skipped. */
export function applyRename(
  oldName: string,
  newName: string,
  groups: RenameGroup[],
  deps: SearchDeps = { ...hostSearchDeps, editors: openEditors },
): Promise<ReplaceResult> {
  const files = groups.map(({ relPath, absPath }) => ({ relPath, absPath }));
  return replaceInFiles(oldName, newName, files, { ...RENAME_MATCH, literalReplacement: true }, deps);
}
