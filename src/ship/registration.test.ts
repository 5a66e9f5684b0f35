import { describe, expect, it, vi } from 'vitest';

const shipStatus = vi.hoisted(() => vi.fn());
vi.mock('../lib/hostCommands', async (original) => {
  const real = await original<typeof import('../lib/hostCommands')>();
  return { ...real, insideHost: true, hostCommands: { ...real.hostCommands, shipStatus } };
});

await import('../registerFeatures');
const { featureActions, panels } = await import('../workbench/features');
type Lazy = import('../ui/lazyPanel').LazyPanel;
const { ShipView } = await import('./ShipView');
const { useShipStore } = await import('./useShipStore');

describe('the Ship view in the workbench', () => {
  it('fills the "ship" slot, and the workbench refresh reads the status into the store', async () => {
    expect(await (panels.ShipView as Lazy).load()).toBe(ShipView);
    shipStatus.mockResolvedValueOnce({
      is_git_repo: false,
      branch: null,
      remote_url: null,
      dirty_files: 0,
      gh_installed: false,
      gh_authed: false,
      vercel_installed: false,
      detected_framework: null,
    });
    await featureActions.refreshShip?.();
    expect(shipStatus).toHaveBeenCalledTimes(1);
    expect(useShipStore.getState().status).toMatchObject({ is_git_repo: false });
  });
});
