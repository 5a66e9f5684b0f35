// Paths and file probes shared by the knowledge writers, detectors and importers.
import { hostCommands } from '../lib/hostCommands';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';

export const trimRoot = (root: string) => root.replace(/\/+$/, '');

/** An absolute path under `root`: after a workspace switch the host refuses it instead of writing into the new folder. */
export const under = (root: string, rel: string) => `${trimRoot(root)}/${rel}`;

/** Workspace-relative when no root is known, so the host answers "no workspace open" itself. */
export const underOrRelative = (root: string | null, rel: string) => (root ? under(root, rel) : rel);

export const openRoot = (): string | null => useWorkspaceStore.getState().root;

export const rootStillOpen = (root: string) => openRoot() === root;

export const existsUnscoped = (path: string) => hostCommands.pathExistsUnscoped(path).catch(() => false);

/** The file's text, or null when it is absent or cannot be read (outside the root, not UTF-8, a folder). */
export const readOrNull = (path: string) =>
  hostCommands.readFile(path).then(
    (t) => t,
    () => null,
  );

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
