// Opening a file the user chose (explorer, quick open): when it cannot be shown, the user is told why.
import { createLogger } from '../lib/logger';
import { showToast } from '../ui/useToastStore';
import { errorText } from './explorerActions';
import { baseName } from './language';
import { useEditorTabsStore } from './useEditorTabsStore';

const log = createLogger('open-file');

// The host's text for a file whose bytes are not UTF-8.
const NOT_UTF8 = /valid UTF-8/i;

const BINARY_EXTENSIONS = new Set(
  (
    'png jpg jpeg gif bmp ico icns webp tif tiff psd pdf zip gz tgz bz2 xz zst 7z rar tar jar war class ' +
    'o a so dylib dll exe bin dat wasm woff woff2 ttf otf eot mp3 mp4 m4a wav ogg mov avi mkv webm flac ' +
    'sqlite sqlite3 db pyc node dmg iso'
  ).split(' '),
);

/** Why the file at `path` could not be opened, for a person: the host's own text unless it says the bytes are not UTF-8. */
export function openFailureText(path: string, error: unknown): string {
  const text = errorText(error);
  const name = baseName(path);
  if (!NOT_UTF8.test(text)) return text;
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  return BINARY_EXTENSIONS.has(ext) ? `${name} is not a text file` : `${name} is not valid UTF-8`;
}

/** Opens the file in a tab, or shows why it cannot; the tabs stay as they were then. */
export async function openFileForUser(path: string): Promise<boolean> {
  try {
    await useEditorTabsStore.getState().open(path);
    return true;
  } catch (e) {
    log.warn(`could not open ${path}: ${errorText(e)}`);
    showToast({ tone: 'danger', title: `Could not open ${baseName(path)}`, body: openFailureText(path, e) });
    return false;
  }
}
