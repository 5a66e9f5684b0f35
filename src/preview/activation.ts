// The query parameters that wake the inspector script in a framed dev-server page.
import { hostCommands } from '../lib/hostCommands';

/** The local bridge's address as a framed page needs it; the token guards every bridge route. */
export interface BridgeAccess {
  port: number;
  token: string;
}

/** The bridge's port and token, or null when the bridge did not start (or its token is unknown). */
export async function bridgeAccess(): Promise<BridgeAccess | null> {
  const port = await hostCommands.inspectServerPort();
  if (port === null || port === undefined) return null;
  const stats = await hostCommands.inspectServerStats();
  const token = typeof stats?.token === 'string' ? stats.token : '';
  return token ? { port, token } : null;
}

/** `url` with `params` added or replaced; its other parameters, path and fragment stay. */
export function withParams(url: string, params: Readonly<Record<string, string>>): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return url;
  }
  for (const [k, v] of Object.entries(params)) u.searchParams.set(k, v);
  return u.toString();
}

export function activationParams(access: BridgeAccess, runId?: string): Record<string, string> {
  const params: Record<string, string> = { velmar: '1', velmar_port: String(access.port), velmar_token: access.token };
  if (runId !== undefined) params.velmar_uat_run = runId;
  return params;
}

/** The preview frame's address: the bare URL when there is no bridge, so the page still shows. */
export function previewFrameUrl(url: string, access: BridgeAccess | null): string {
  return access ? withParams(url, activationParams(access)) : url;
}

/** True when both addresses parse and share scheme, host and port. */
export function sameOrigin(a: string, b: string): boolean {
  try {
    return new URL(a).origin === new URL(b).origin;
  } catch {
    return false;
  }
}
