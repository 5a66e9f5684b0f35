// eslint-disable-next-line import-x/no-restricted-paths -- the file-name helpers and language table every viewer of workspace files shares
import { LANGUAGES } from '../workspace/language';

/** The editor language by the lower-cased text after the path's last "."; anything else is plain text. */
export const DIFF_LANGUAGES: Readonly<Record<string, string>> = LANGUAGES;

export function diffLanguageFor(path: string): string {
  const dot = path.lastIndexOf('.');
  const ext = dot < 0 ? '' : path.slice(dot + 1).toLowerCase();
  return Object.hasOwn(DIFF_LANGUAGES, ext) ? DIFF_LANGUAGES[ext] : 'plaintext';
}
