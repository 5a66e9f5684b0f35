import { Suspense, lazy, useState, type ComponentType } from 'react';

export type LazyPanel<P extends object = object> = ComponentType<P> & {
  /** The panel's own component; its module is fetched once, on the first call or the first render. */
  load(): Promise<ComponentType<P>>;
};

function deferred<P extends object>(fetch: () => Promise<ComponentType<P>>) {
  let loading: Promise<ComponentType<P>> | null = null;
  const load = () => (loading ??= fetch());
  const Inner = lazy(async () => ({ default: await load() }));
  return { Inner, load };
}

/**
 * A panel whose code is fetched the first time it is shown, so that the start-up bundle holds only
 * what the first screen draws; until the code is there the panel draws nothing.
 */
export function lazyPanel(fetch: () => Promise<ComponentType>): LazyPanel {
  const { Inner, load } = deferred(fetch);
  const Panel = () => (
    <Suspense fallback={null}>
      <Inner />
    </Suspense>
  );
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
  // A lazy component's props carry a ref slot that a plain function component's do not.
  const Body = Inner as unknown as ComponentType<P>;
  const Dialog = (props: P) => {
    const shown = useShown(props);
    const [wanted, setWanted] = useState(shown);
    if (shown && !wanted) setWanted(true);
    if (!wanted && !shown) return null;
    return (
      <Suspense fallback={null}>
        <Body {...props} />
      </Suspense>
    );
  };
  return Object.assign(Dialog, { load });
}
