import type * as Monaco from 'monaco-editor';
import { useEffect, useState } from 'react';

let loading: Promise<unknown> | null = null;
let namespace: typeof Monaco | null = null;

/** Loads Monaco once; every editor and diff view waits for it before it mounts. */
export function loadMonaco(): Promise<unknown> {
  loading ??= import('./monacoSetup').then((m) => {
    namespace = m.monaco;
    return m;
  });
  return loading;
}

/** Monaco once loaded, for code that cannot wait for an editor to hand it over. */
export function loadedMonaco(): typeof Monaco | null {
  return namespace;
}

/** True once Monaco is loaded; asks for it on first use. */
export function useMonacoReady(): boolean {
  const [ready, setReady] = useState(namespace !== null);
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
