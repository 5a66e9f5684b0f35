import { useEffect, useRef, useState } from 'react';
import { insideHost } from '../lib/hostCommands';
// eslint-disable-next-line import-x/no-restricted-paths -- the explorer's folder flow and error text, shared until they move to src/lib
import { errorText } from '../workspace/explorerActions';
// eslint-disable-next-line import-x/no-restricted-paths -- the hook that follows the open workspace's changes, shared by every view that lists workspace state
import { useWorkspaceEvents } from '../workspace/useFollowWorkspace';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { singleFlight, type Outcome, type SingleFlight } from './singleFlight';

/**
 * Loads one git listing for the open workspace: at mount, when the root changes, on `reload`, and
 * `quietMs` after the last file event of a burst; one call in flight at a time.
 */
export function useGitLoader<T>(
  call: () => Promise<T>,
  quietMs: number,
): { value: T | null; error: string | null; root: string | null; reload: () => void } {
  const root = useWorkspaceStore((s) => s.root);
  const [state, setState] = useState<{ value: T | null; error: string | null }>({ value: null, error: null });
  const callRef = useRef(call);
  callRef.current = call;
  const [flight] = useState<{ current: SingleFlight | null }>({ current: null });

  useEffect(() => {
    const f = singleFlight<T>(
      () => (insideHost && useWorkspaceStore.getState().root ? callRef.current() : null),
      (o: Outcome<T>) => setState(o.ok ? { value: o.value, error: null } : { value: null, error: errorText(o.error) }),
    );
    flight.current = f;
    return () => {
      f.stop();
      flight.current = null;
    };
  }, [flight]);

  useEffect(() => {
    setState({ value: null, error: null });
    flight.current?.restart();
  }, [root, flight]);

  useWorkspaceEvents(() => {
    if (insideHost) flight.current?.requestIdle();
  }, quietMs);

  return { ...state, root, reload: () => flight.current?.request() };
}
