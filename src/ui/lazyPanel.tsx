import { Suspense, lazy, type ComponentType } from 'react';

export type LazyPanel = ComponentType & {
  /** The panel's own component; its module is fetched once, on the first call or the first render. */
  load(): Promise<ComponentType>;
};

/**
 * A panel whose code is fetched the first time it is shown, so that the start-up bundle holds only
 * what the first screen draws; until the code is there the panel draws nothing.
 */
export function lazyPanel(fetch: () => Promise<ComponentType>): LazyPanel {
  let loading: Promise<ComponentType> | null = null;
  const load = () => (loading ??= fetch());
  const Inner = lazy(async () => ({ default: await load() }));
  const Panel = () => (
    <Suspense fallback={null}>
      <Inner />
    </Suspense>
  );
  return Object.assign(Panel, { load });
}
