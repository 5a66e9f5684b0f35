/** A patch path as the host needs it: absolute paths pass through; relative ones join the open root. */
export function toAbsolutePath(path: string, root: string | null): string {
  if (path.startsWith('/') || !root) return path;
  return `${root.replace(/\/+$/, '')}/${path}`;
}
