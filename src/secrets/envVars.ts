// Per-workspace secrets: the system keyring holds them, and `.env.local` in the workspace root is
// regenerated from it after every change so that development tools read them.
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { getIdentifier } from '../shell/app';

const log = createLogger('secrets/envVars');

export const ENV_INDEX_ACCOUNT = '__velmar_index__';
export const DOTENV_START = '# >>> velmar-managed env vars (do not edit between markers) >>>';
export const DOTENV_END = '# <<< velmar-managed env vars <<<';
export const GITIGNORE_COMMENT = '# Added by Velmar — keep local secrets out of git.';

/** 32-bit FNV-1a over UTF-16 code units, as 8 lower-case hex digits. */
export function fnv1aHex(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

const trimRoot = (root: string) => root.replace(/\/+$/, '');

export const envVarsService = (appId: string, root: string) => `${appId}:env:${fnv1aHex(trimRoot(root))}`;

let identifier: Promise<string> | null = null;
async function service(root: string): Promise<string> {
  identifier ??= getIdentifier().catch((e) => {
    identifier = null;
    throw e;
  });
  return envVarsService(await identifier, root);
}

/** The name's problem, or null when it can be used. */
export function envVarNameError(name: string): string | null {
  if (name === '') return 'Name cannot be empty.';
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name))
    return 'Use letters, digits, and underscores only. Must start with a letter or underscore.';
  if (name === ENV_INDEX_ACCOUNT) return 'Reserved name. Pick something else.';
  return null;
}

export function encodeDotenvValue(value: string): string {
  if (!/[\s"#=\\]/.test(value)) return value;
  return `"${value.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

export function managedBlock(vars: readonly (readonly [string, string])[]): string {
  return [DOTENV_START, ...vars.map(([n, v]) => `${n}=${encodeDotenvValue(v)}`), DOTENV_END].join('\n');
}

/** `.env.local`'s new text: the block replaces the managed one, or is added after what is there. */
export function withManagedBlock(current: string, block: string): string {
  const start = current.indexOf(DOTENV_START);
  const end = start < 0 ? -1 : current.indexOf(DOTENV_END, start + DOTENV_START.length);
  if (start >= 0 && end >= 0) return current.slice(0, start) + block + current.slice(end + DOTENV_END.length);
  if (current.trim() !== '') return `${current.replace(/\n+$/, '')}\n\n${block}\n`;
  return `${block}\n`;
}

/** `.gitignore` with the `.env.local` entry, or null when it lists it already. */
export function withGitignoreEntry(current: string): string | null {
  if (current.split('\n').some((line) => line.trim() === '.env.local')) return null;
  const addition = `\n${GITIGNORE_COMMENT}\n.env.local\n`;
  return current.trim() !== '' ? current.replace(/\n+$/, '') + addition : addition.slice(1);
}

const rootFile = (root: string, name: string) => `${trimRoot(root)}/${name}`;

/** A file's text; '' only when it does not exist, so a file that cannot be read is never replaced. */
async function readUnlessMissing(path: string): Promise<string> {
  if (!(await hostCommands.pathExists(path))) return '';
  return hostCommands.readFile(path);
}

export async function listEnvVarNames(root: string): Promise<string[]> {
  try {
    const entries = await hostCommands.keychainList(await service(root));
    return entries.map((e) => e.account);
  } catch (e) {
    log.warn('keychain list failed', { error: String(e) });
    return [];
  }
}

export async function getEnvVar(root: string, name: string): Promise<string | null> {
  return hostCommands.keychainGet(await service(root), name);
}

async function ensureGitignored(root: string): Promise<void> {
  const path = rootFile(root, '.gitignore');
  try {
    const next = withGitignoreEntry(await readUnlessMissing(path));
    if (next !== null) await hostCommands.writeFileAtomic(path, next);
  } catch (e) {
    log.warn('gitignore write failed (non-fatal)', { error: String(e) });
  }
}

/** Never fails: a problem is logged and leaves the files as they were. */
export async function materializeDotenv(root: string): Promise<void> {
  try {
    const svc = await service(root);
    const vars: [string, string][] = [];
    for (const { account } of await hostCommands.keychainList(svc)) {
      const value = await hostCommands.keychainGet(svc, account);
      if (value !== null) vars.push([account, value]);
    }
    const path = rootFile(root, '.env.local');
    const next = withManagedBlock(await readUnlessMissing(path), managedBlock(vars));
    await hostCommands.writeFileAtomic(path, next);
    await ensureGitignored(root);
  } catch (e) {
    log.warn('materializeDotenv failed', { error: String(e) });
  }
}

export async function setEnvVar(root: string, name: string, value: string): Promise<void> {
  const invalid = envVarNameError(name);
  if (invalid) throw new Error(invalid);
  const svc = await service(root);
  await hostCommands.keychainSet(svc, name, value);
  await hostCommands.keychainIndexAdd(svc, name);
  await materializeDotenv(root);
}

export async function deleteEnvVar(root: string, name: string): Promise<void> {
  const svc = await service(root);
  await hostCommands.keychainDelete(svc, name);
  await hostCommands.keychainIndexRemove(svc, name);
  await materializeDotenv(root);
}
