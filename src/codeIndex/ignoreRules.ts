// What git would ignore by the workspace's own rules: `.git/info/exclude` and every `.gitignore`
// met along a depth-first walk (the user's global excludes file lies outside the workspace).
import type { Ignore } from 'ignore';
import type { DirEntry } from '../lib/hostCommands';

/** `.env` files hold secrets whether or not the project ignores them. */
export const isEnvFile = (name: string) => name === '.env' || name.startsWith('.env.');

export interface RuleReads {
  readDir(path: string): Promise<DirEntry[]>;
  readFile(path: string): Promise<string>;
}

// The rule matcher is fetched with the first rules read, after a folder opens, not at start.
const matcher = () => import('ignore').then((m) => m.default);

const relativeTo = (root: string, path: string) => path.slice(root.length).replace(/^\/+/, '');

/**
 * A `readDir` that hides what git ignores. Parents are always listed before their children, so a
 * folder's rules are known by the time anything below it is asked about.
 */
export function ignoringReadDir(root: string, reads: RuleReads): (dir: string) => Promise<DirEntry[]> {
  const base = root.replace(/\/+$/, '');
  const rules = new Map<string, Ignore>();
  const readOrNull = (path: string) =>
    reads.readFile(path).then(
      (t) => t,
      () => null,
    );

  function ignored(rel: string, isDir: boolean): boolean {
    let out = false;
    const parts = rel.split('/');
    // Deeper files win over shallower ones, and within one file the last matching line wins.
    for (let depth = 0; depth < parts.length; depth++) {
      const ig = rules.get(parts.slice(0, depth).join('/'));
      if (!ig) continue;
      const r = ig.test(parts.slice(depth).join('/') + (isDir ? '/' : ''));
      if (r.ignored) out = true;
      else if (r.unignored) out = false;
    }
    return out;
  }

  return async (dir) => {
    const entries = await reads.readDir(dir);
    const rel = relativeTo(base, dir);
    const texts: string[] = [];
    if (rel === '') {
      const exclude = await readOrNull(`${base}/.git/info/exclude`);
      if (exclude !== null) texts.push(exclude);
    }
    const gitignore = entries.find((e) => e.name === '.gitignore' && !e.is_dir);
    if (gitignore) {
      const text = await readOrNull(gitignore.path);
      if (text !== null) texts.push(text);
    }
    if (texts.length) rules.set(rel, (await matcher())().add(texts.join('\n')));
    return entries.filter((e) => {
      if (!e.is_dir && isEnvFile(e.name)) return false;
      return !ignored(rel === '' ? e.name : `${rel}/${e.name}`, e.is_dir);
    });
  };
}
