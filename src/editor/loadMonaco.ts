import { useEffect, useState } from 'react';

let loading: Promise<unknown> | null = null;
let loaded = false;

/** Loads Monaco once; every editor and diff view waits for it before it mounts. */
export function loadMonaco(): Promise<unknown> {
  loading ??= import('./monacoSetup').then((m) => {
    loaded = true;
    return m;
  });
  return loading;
}

/** True once Monaco is loaded; asks for it on first use. */
export function useMonacoReady(): boolean {
  const [ready, setReady] = useState(loaded);
  useEffect(() => {
    if (ready) return;
    let live = true;
    void loadMonaco().then(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, [ready]);
  return ready;
}
