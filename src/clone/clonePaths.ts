/** The folder name that the clone will create, as far as the page can tell from the address. */
export function cloneFolderNamePreview(url: string): string | null {
  let text = url.trim().replace(/\/+$/, '');
  if (text.endsWith('.git')) text = text.slice(0, -4);
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf(':'));
  const name = text.slice(cut + 1).trim();
  return name === '' ? null : name;
}

export function destinationPreview(folder: string, url: string): string | null {
  const name = cloneFolderNamePreview(url);
  if (!folder || !name) return null;
  return `${folder.replace(/\/+$/, '')}/${name}`;
}

export interface DefaultFolderDeps {
  insideHost: boolean;
  getHomeDir(): Promise<string>;
  pathExistsUnscoped(path: string): Promise<boolean>;
  createDirUnscoped(path: string): Promise<unknown>;
}

/** Home plus "/Velmar", created when missing; the home itself when that fails; "" when unknown. */
export async function defaultCloneFolder(deps: DefaultFolderDeps): Promise<string> {
  if (!deps.insideHost) return '/tmp';
  try {
    const home = await deps.getHomeDir();
    const candidate = `${home.replace(/\/+$/, '')}/Velmar`;
    if (!(await deps.pathExistsUnscoped(candidate))) {
      try {
        await deps.createDirUnscoped(candidate);
      } catch {
        return home;
      }
    }
    return candidate;
  } catch {
    return '';
  }
}

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
