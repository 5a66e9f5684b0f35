// What the Ship view's buttons do. Each flow reports through `log` (the view's history) and
// leaves the view's own state (busy marks, the open form) to the view.
import { hostCommands } from '../lib/hostCommands';
import { message as messageBox } from '../shell/dialog';
import { runInTerminal } from '../terminal/useTerminalStore';
import { useBottomPanelStore } from '../workbench/useBottomPanelStore';
import type { DeployProvider } from './deployProviders';
import type { ShipLogInput } from './shipLog';
import { SHIP_HOSTS } from './shipSettings';
import { formatOutput, httpsRemote, withoutCredentials } from './shipText';
import { useShipStore } from './useShipStore';

export type ShipLog = (entry: ShipLogInput) => void;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Installs and sign-ins run in the terminal, where the user can answer what the tool asks. */
export function runInTerminalTab(command: string): void {
  useBottomPanelStore.getState().setBottomTab('terminal');
  runInTerminal(command);
}

export const TOOL_REFRESH_DELAY_MS = 4000;

/** A Tools action: the command goes to the terminal and the status is read again a little later. */
export function runToolAction(command: string): void {
  runInTerminalTab(command);
  setTimeout(() => void useShipStore.getState().refresh(), TOOL_REFRESH_DELAY_MS);
}

export const GH_INSTALL_COMMAND = 'sudo apt install gh';
export const GH_LOGIN_COMMAND = `gh auth login --hostname ${SHIP_HOSTS.github} --git-protocol https --web`;
export const VERCEL_INSTALL_COMMAND = 'npm install -g vercel';
export const VERCEL_SUDO_INSTALL_COMMAND = 'sudo npm install -g vercel';
export const VERCEL_LOGIN_COMMAND = 'vercel login';

/** Resolves to whether the commit and push went through; a blank message asks for one instead. */
export async function commitAndPush(message: string, log: ShipLog, onStart: () => void = () => {}): Promise<boolean> {
  if (message.trim() === '') {
    await messageBox('Enter a commit message first.', { title: 'Ship', kind: 'warning' }).catch(() => {});
    return false;
  }
  onStart();
  try {
    const out = await hostCommands.shipCommitPush(message);
    log({
      kind: out.ok ? 'ok' : 'error',
      title: out.ok ? 'Committed and pushed' : 'Commit/push failed',
      body: formatOutput(out),
    });
    return out.ok;
  } catch (e) {
    log({ kind: 'error', title: 'Commit/push errored', body: messageOf(e) });
    return false;
  }
}

export interface CreateRepoRequest {
  name: string;
  isPrivate: boolean;
  owner: string | null;
}

/** Resolves to whether the repository was created and pushed. */
export async function createGithubRepo({ name, isPrivate, owner }: CreateRepoRequest, log: ShipLog): Promise<boolean> {
  const shown = owner ? `${owner}/${name}` : name;
  try {
    const out = await hostCommands.shipCreateGithubRepo(name.trim(), isPrivate, owner);
    log(
      out.ok
        ? { kind: 'ok', title: `Created ${isPrivate ? 'private' : 'public'} repo: ${shown}`, body: formatOutput(out) }
        : { kind: 'error', title: 'Repo creation failed', body: formatOutput(out) },
    );
    return out.ok;
  } catch (e) {
    log({ kind: 'error', title: 'Repo creation errored', body: messageOf(e) });
    return false;
  }
}

/** Opens the provider's import page for the repository behind `remote` in the user's browser. */
export async function connectProvider(provider: DeployProvider, remote: string, log: ShipLog): Promise<void> {
  const repo = httpsRemote(remote);
  if (repo === null) {
    log({
      kind: 'error',
      title: `Failed to open ${provider.name}`,
      body: `Cannot parse remote URL: ${withoutCredentials(remote)}\n\n${provider.name}'s import flow needs an HTTPS GitHub URL.`,
    });
    return;
  }
  const url = provider.importUrl(repo);
  try {
    await hostCommands.shipOpenUrl(url);
  } catch (e) {
    log({ kind: 'error', title: `Failed to open ${provider.name}`, body: `Failed to open ${url}\n\n${messageOf(e)}` });
    return;
  }
  log({
    kind: 'ok',
    title: `Opened ${provider.name} import`,
    body: 'Browser should be focused now. Complete the wizard there to enable auto-deploy on push.',
    url,
  });
}

export async function deployVercel(production: boolean, log: ShipLog): Promise<void> {
  try {
    const out = await hostCommands.shipDeployVercel(production);
    const url = out.url ?? undefined;
    log(
      out.ok
        ? { kind: 'ok', title: `Deployed ${production ? 'to production' : 'preview'}`, body: formatOutput(out), url }
        : { kind: 'error', title: `Vercel deploy failed (exit ${out.exit_code ?? '?'})`, body: formatOutput(out), url },
    );
  } catch (e) {
    log({ kind: 'error', title: 'Vercel deploy errored', body: messageOf(e) });
  }
}

/** A history link: only http(s) addresses reach the host's opener, which refuses the rest. */
export async function openHistoryLink(url: string, log: ShipLog): Promise<void> {
  try {
    await hostCommands.shipOpenUrl(url);
  } catch (e) {
    log({ kind: 'error', title: `Failed to open ${url}`, body: messageOf(e) });
  }
}
