// What the Ship view derives from the host's answers and the chat, kept apart from the view so
// each rule can be tried on its own.
import type { CommandOutput } from '../lib/hostCommands';

/** A tool's run as one text: its outputs, each only when it said something, then its exit. */
export function formatOutput(output: CommandOutput): string {
  const parts = [output.stdout.trim(), output.stderr.trim()].filter((p) => p !== '');
  parts.push(`exit ${output.exit_code ?? '?'}`);
  return parts.join('\n\n');
}

const SCHEME_AND_AUTHORITY = /^([a-z][a-z0-9+.-]*:\/\/)([^/?#]*)/i;

/**
 * The remote without the secret part of its user information, fit for the screen and for
 * another site's address bar. Over http(s) a user name alone can be an access token, so the
 * whole user information goes; for other schemes only a password does.
 */
export function withoutCredentials(remote: string): string {
  const m = SCHEME_AND_AUTHORITY.exec(remote);
  if (!m) return remote;
  const [whole, scheme, authority] = m;
  const at = authority.lastIndexOf('@');
  if (at < 0) return remote;
  const user = authority.slice(0, at);
  const colon = user.indexOf(':');
  const kept = /^https?:\/\/$/i.test(scheme) ? '' : `${colon < 0 ? user : user.slice(0, colon)}@`;
  return scheme + kept + authority.slice(at + 1) + remote.slice(whole.length);
}

/**
 * The repository's HTTPS address for a deploy provider's import page, or null when the remote
 * is neither the SSH short form (git@host:path) nor an http(s) address.
 */
export function httpsRemote(remote: string): string | null {
  let r = remote.trim();
  if (r.endsWith('.git')) r = r.slice(0, -'.git'.length);
  const ssh = /^git@([^:/\s]+):(.+)$/.exec(r);
  if (ssh) return `https://${ssh[1]}/${ssh[2]}`;
  if (/^https?:\/\//i.test(r)) return withoutCredentials(r);
  return null;
}

export const COMMIT_PREFILL_LIMIT = 200;

// The chat runs "/plan" only as a word of its own: "/planner" is plain chat.
const PLAN_COMMAND = /^\/plan(?:\s+|$)/;

/** What the newest "/plan" request asked for, as a commit message; null when there is none. */
export function commitPrefill(messages: readonly { role: string; content: string }[]): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role !== 'user') continue;
    const text = m.content.trim();
    if (!PLAN_COMMAND.test(text)) continue;
    const request = text.replace(PLAN_COMMAND, '').trim();
    // By characters, so an emoji at the limit is not cut in half.
    return request === '' ? null : Array.from(request).slice(0, COMMIT_PREFILL_LIMIT).join('');
  }
  return null;
}

/** The suggested GitHub repository name: the workspace folder's own name, lower-cased. */
export function repoNameFromRoot(root: string | null): string {
  const last = (root ?? '')
    .split(/[/\\]/)
    .filter((p) => p !== '')
    .pop();
  return last ? last.toLowerCase() : 'my-project';
}

/** "3 files pending", "1 file pending". */
export function pendingText(count: number): string {
  return `${count} file${count === 1 ? '' : 's'} pending`;
}
