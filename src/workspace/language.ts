/** Editor languages by the lower-cased text after a path's last dot. */
export const LANGUAGES: Readonly<Record<string, string>> = {
  ts: 'typescript',
  tsx: 'typescript',
  js: 'javascript',
  jsx: 'javascript',
  json: 'json',
  md: 'markdown',
  css: 'css',
  scss: 'scss',
  html: 'html',
  toml: 'toml',
  sql: 'sql',
  rs: 'rust',
  py: 'python',
  go: 'go',
  java: 'java',
  c: 'c',
  cpp: 'cpp',
  yml: 'yaml',
  yaml: 'yaml',
  sh: 'shell',
};

/** The editor language of a path, judged by the text after its last dot only. */
export function languageForPath(path: string): string {
  const dot = path.lastIndexOf('.');
  const ext = (dot < 0 ? path : path.slice(dot + 1)).toLowerCase();
  return Object.hasOwn(LANGUAGES, ext) ? LANGUAGES[ext] : 'plaintext';
}

const trimSlashes = (path: string) => path.replace(/\/+$/, '');

/** The last component; a path without a slash is its own name. */
export function baseName(path: string): string {
  const trimmed = trimSlashes(path);
  const slash = trimmed.lastIndexOf('/');
  return slash < 0 ? trimmed : trimmed.slice(slash + 1);
}

/** The folder that holds a path: everything before its last slash, trailing slashes ignored. */
export function parentDir(path: string): string {
  const trimmed = trimSlashes(path);
  const slash = trimmed.lastIndexOf('/');
  return slash < 0 ? '' : trimmed.slice(0, slash);
}

/** True for the path itself and anything inside it. */
export function isSameOrInside(path: string, folder: string): boolean {
  return path === folder || path.startsWith(`${trimSlashes(folder)}/`);
}
