// Reading and writing `.velmar/architect.json` through the host's workspace file commands.
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import {
  architectFilePath,
  EMPTY_ARCHITECT_DOC,
  normalizeArchitectDoc,
  serializeArchitectDoc,
  type ArchitectDoc,
} from './architectDoc';

const log = createLogger('architect.persist');

/** What the file held when read: automatic writers leave an `unreadable` document alone. */
export type ArchitectFileState = 'missing' | 'valid' | 'unreadable';

export interface ArchitectRead {
  state: ArchitectFileState;
  doc: ArchitectDoc;
}

const currentRoot = () => useWorkspaceStore.getState().root;

const exists = (path: string) => hostCommands.pathExists(path).catch(() => false);

export async function readArchitect(root: string | null): Promise<ArchitectRead> {
  if (!root) return { state: 'missing', doc: EMPTY_ARCHITECT_DOC };
  const path = architectFilePath(root);
  if (!(await exists(path))) return { state: 'missing', doc: EMPTY_ARCHITECT_DOC };
  try {
    const parsed: unknown = JSON.parse(await hostCommands.readFile(path));
    // A JSON value that is not an object holds nothing of a document and would be lost on save.
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error('not a JSON object');
    return { state: 'valid', doc: normalizeArchitectDoc(parsed) };
  } catch (e) {
    log.warn('failed to parse architect.json, returning empty', e);
    return { state: 'unreadable', doc: EMPTY_ARCHITECT_DOC };
  }
}

export async function loadArchitect(): Promise<ArchitectDoc> {
  return (await readArchitect(currentRoot())).doc;
}

/** Moves an existing file that does not read as a document aside, so a save never destroys it. */
async function setAsideUnreadable(path: string): Promise<void> {
  if (!(await exists(path))) return;
  try {
    const parsed: unknown = JSON.parse(await hostCommands.readFile(path));
    if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) return;
  } catch {
    // unreadable: kept below
  }
  let stamp = Date.now();
  for (let attempt = 0; ; attempt++, stamp++) {
    const aside = `${path}.unreadable-${stamp}`;
    if (attempt < 16 && (await exists(aside))) continue;
    await hostCommands.renamePath(path, aside);
    log.warn(`kept the unreadable architect.json as ${aside}`);
    return;
  }
}

/**
 * Writes `doc` into `root` (never another workspace's file). Resolves to the `updatedAt` written,
 * or null when there was no root and nothing was written; rejects with the host's error.
 */
export async function saveArchitectTo(root: string | null, doc: ArchitectDoc): Promise<number | null> {
  if (!root) {
    log.warn('no workspace open — refusing to save');
    return null;
  }
  const folder = `${root.replace(/\/+$/, '')}/.velmar`;
  await hostCommands.createDir(folder).catch(() => {});
  const path = architectFilePath(root);
  await setAsideUnreadable(path);
  const now = Date.now();
  await hostCommands.writeFileAtomic(path, serializeArchitectDoc(doc, now));
  return now;
}
