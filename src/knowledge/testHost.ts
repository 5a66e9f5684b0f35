// The real host for the knowledge tests, with the workspace store pointed at its folder. Modules
// read `insideHost` when they load, so they are imported fresh after the bridge is in place.
import { vi } from 'vitest';
import { startRealHost, type RealHost, type RealHostOptions } from '../test/realHost';

export async function knowledgeHost(options: RealHostOptions = {}) {
  const host: RealHost = await startRealHost(options);
  vi.resetModules();
  const workspace = await import('../workspace/useWorkspaceStore');
  if (host.root) workspace.useWorkspaceStore.setState({ root: host.root });
  return { host, workspace };
}

export type { RealHost };
