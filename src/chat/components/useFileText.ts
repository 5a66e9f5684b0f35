import { useEffect, useState } from 'react';
import { hostCommands, insideHost } from '../../lib/hostCommands';
import { toAbsolutePath } from '../../patch/paths';
import { useWorkspaceStore } from '../../workspace/useWorkspaceStore';

/**
 * The file's current text, read once per path while `enabled`: null while reading, the empty text
 * outside the host or when the read fails (a file that does not exist).
 */
export function useFileText(path: string, enabled: boolean): string | null {
  const root = useWorkspaceStore((s) => s.root);
  const [state, setState] = useState<{ key: string; text: string } | null>(null);
  const key = `${root ?? ''}\0${path}`;
  useEffect(() => {
    if (!enabled || !insideHost) return;
    let live = true;
    hostCommands.readFile(toAbsolutePath(path, root)).then(
      (text) => live && setState({ key, text: typeof text === 'string' ? text : '' }),
      () => live && setState({ key, text: '' }),
    );
    // A card that went away, or moved on to another path, ignores the late answer.
    return () => {
      live = false;
    };
  }, [enabled, path, root, key]);
  if (!enabled) return null;
  if (!insideHost) return '';
  return state?.key === key ? state.text : null;
}
