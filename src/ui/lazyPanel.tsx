import { Suspense, lazy, useState, type ComponentType } from 'react';

export type LazyPanel<P extends object = object> = ComponentType<P> & {
  /** The panel's own component; its module is fetched once, on the first call or the first render. */
  load(): Promise<ComponentType<P>>;
};

function deferred<P extends object>(fetch: () => Promise<ComponentType<P>>) {
  let loading: Promise<ComponentType<P>> | null = null;
  // Once fetched (ahead of time, say), the component renders at once, without a suspended pass.
  let fetched: ComponentType<P> | null = null;
  const load = () =>
    (loading ??= fetch().then((c) => {
      fetched = c;
      return c;
    }));
  const Lazy = lazy(async () => ({ default: await load() }));
  // A lazy component's props carry a ref slot that a plain function component's do not.
  const Suspended = Lazy as unknown as ComponentType<P>;
  const Inner = (props: P) => {
    // Chosen once per mount: switching between the two would remount the component and lose its state.
    const [Ready] = useState(() => fetched);
    if (Ready) return <Ready {...props} />;
    return (
      <Suspense fallback={null}>
        <Suspended {...props} />
      </Suspense>
    );
  };
  return { Inner, load };
}

/**
 * A panel whose code is fetched the first time it is shown, so that the start-up bundle holds only
 * what the first screen draws; until the code is there the panel draws nothing.
 */
export function lazyPanel(fetch: () => Promise<ComponentType>): LazyPanel {
  const { Inner, load } = deferred(fetch);
  const Panel = () => <Inner />;
  return Object.assign(Panel, { load });
}

/**
 * A dialog that the workbench keeps mounted but that draws nothing until its store opens it: its
 * code is fetched, and the dialog mounted, the first time `useShown` holds, and it stays mounted
 * from then on, so it opens and closes as one mounted from the start would.
 */
export function lazyDialog<P extends object>(
  fetch: () => Promise<ComponentType<P>>,
  useShown: (props: P) => boolean,
): LazyPanel<P> {
  const { Inner, load } = deferred(fetch);
  const Dialog = (props: P) => {
    const shown = useShown(props);
    const [wanted, setWanted] = useState(shown);
    if (shown && !wanted) setWanted(true);
    if (!wanted && !shown) return null;
    return <Inner {...props} />;
  };
  return Object.assign(Dialog, { load });
}
