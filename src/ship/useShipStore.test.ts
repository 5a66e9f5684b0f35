// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShipStatus } from '../lib/hostCommands';

const host = vi.hoisted(() => ({ inside: true, shipStatus: vi.fn() }));
vi.mock('../lib/hostCommands', () => ({
  get insideHost() {
    return host.inside;
  },
  hostCommands: { shipStatus: () => host.shipStatus() },
}));

const { useShipStore, ensureSelectedProvider } = await import('./useShipStore');

const status = (branch: string): ShipStatus => ({
  is_git_repo: true,
  branch,
  remote_url: null,
  dirty_files: 0,
  gh_installed: false,
  gh_authed: false,
  vercel_installed: false,
  detected_framework: null,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('useShipStore', () => {
  beforeEach(() => {
    host.inside = true;
    host.shipStatus.mockReset();
    useShipStore.setState({ status: null, loading: false, error: null, selectedProvider: null });
  });

  it('keeps the status of a successful call and clears the error', async () => {
    useShipStore.setState({ error: 'old failure' });
    host.shipStatus.mockResolvedValueOnce(status('main'));
    const run = useShipStore.getState().refresh();
    expect(useShipStore.getState().loading).toBe(true);
    await run;
    expect(useShipStore.getState()).toMatchObject({ status: status('main'), loading: false, error: null });
  });

  it.each([
    ['an error text', 'no workspace open', 'no workspace open'],
    ['an Error', new Error('poisoned lock: another task failed inside'), 'poisoned lock: another task failed inside'],
  ])('a failure (%s) keeps the old status and says why', async (_name, failure, text) => {
    useShipStore.setState({ status: status('main') });
    host.shipStatus.mockRejectedValueOnce(failure);
    await useShipStore.getState().refresh();
    expect(useShipStore.getState()).toMatchObject({ status: status('main'), loading: false, error: text });
  });

  it('outside the desktop host makes no call', async () => {
    host.inside = false;
    await useShipStore.getState().refresh();
    expect(host.shipStatus).not.toHaveBeenCalled();
    expect(useShipStore.getState().loading).toBe(false);
  });

  it('keeps one call in flight; calls during it are owed one more, whose answer is the one kept', async () => {
    const first = deferred<ShipStatus>();
    const second = deferred<ShipStatus>();
    host.shipStatus.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const run = useShipStore.getState().refresh();
    void useShipStore.getState().refresh();
    void useShipStore.getState().refresh();
    expect(host.shipStatus).toHaveBeenCalledTimes(1);

    first.resolve(status('old-folder'));
    await vi.waitFor(() => expect(host.shipStatus).toHaveBeenCalledTimes(2));
    // The answer asked for before the change is not shown.
    expect(useShipStore.getState()).toMatchObject({ status: null, loading: true });

    second.resolve(status('new-folder'));
    await run;
    expect(useShipStore.getState()).toMatchObject({ status: status('new-folder'), loading: false });
    expect(host.shipStatus).toHaveBeenCalledTimes(2);
  });

  it('a call without anything owed during it makes no second call', async () => {
    host.shipStatus.mockResolvedValue(status('main'));
    await useShipStore.getState().refresh();
    await useShipStore.getState().refresh();
    expect(host.shipStatus).toHaveBeenCalledTimes(2);
  });

  it('selects the recommended provider once, then keeps the user choice', () => {
    ensureSelectedProvider();
    expect(useShipStore.getState().selectedProvider).toBe('vercel');
    useShipStore.getState().setSelectedProvider('render');
    ensureSelectedProvider();
    expect(useShipStore.getState().selectedProvider).toBe('render');
  });
});
