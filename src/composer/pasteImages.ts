// Screenshots pasted into the Composer's request: the image files of a paste, within the limits
// of a run, become attachments; the rest is reported in toasts.
import { nanoid } from 'nanoid';
import { showToast } from '../ui/useToastStore';
import { useComposerStore, type ComposerAttachment, type ComposerImageType } from './useComposerStore';

export const IMAGE_TYPES: readonly ComposerImageType[] = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
export const MAX_IMAGES = 4;
export const MAX_IMAGE_BYTES = 4 * 1024 * 1024;

const isImageType = (type: string): type is ComposerImageType => (IMAGE_TYPES as readonly string[]).includes(type);

/** The image files among the clipboard's items, in order. */
export function pastedImages(items: DataTransferItemList | readonly DataTransferItem[] | null | undefined): File[] {
  const files: File[] = [];
  for (const item of Array.from(items ?? [])) {
    if (item.kind !== 'file' || !isImageType(item.type)) continue;
    const file = item.getAsFile();
    if (file) files.push(file);
  }
  return files;
}

/**
 * The images on the system clipboard, read through the asynchronous clipboard. WebKitGTK hands a
 * paste event an empty DataTransfer (no items, no types; only getData answers), so an image can
 * only be had this way, and only while the paste's user gesture lasts.
 */
export async function clipboardImages(
  clipboard: Pick<Clipboard, 'read'> | undefined = navigator.clipboard,
): Promise<File[]> {
  if (!clipboard?.read) return [];
  let items: ClipboardItems;
  try {
    items = await clipboard.read();
  } catch {
    return [];
  }
  const files: File[] = [];
  for (const item of items) {
    const type = IMAGE_TYPES.find((t) => item.types.includes(t));
    if (!type) continue;
    try {
      files.push(new File([await item.getType(type)], '', { type }));
    } catch {
      // An image the engine cannot hand over is skipped like one that cannot be read.
    }
  }
  return files;
}

/** A paste into the request: its image files, else, when it carries no text, the clipboard's images. */
export function onComposerPaste(e: Pick<ClipboardEvent, 'clipboardData' | 'preventDefault'>): void {
  const images = pastedImages(e.clipboardData?.items);
  if (images.length) {
    e.preventDefault();
    void attachPastedImages(images);
    return;
  }
  if (e.clipboardData?.getData('text/plain')) return;
  void clipboardImages().then((files) => (files.length ? attachPastedImages(files) : undefined));
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    // eslint-disable-next-line @typescript-eslint/no-base-to-string -- readAsDataURL always ends with a string
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** Adds what fits; resolves once every accepted image is attached. */
export async function attachPastedImages(files: readonly File[]): Promise<void> {
  let count = useComposerStore.getState().attachments.length;
  const reads: Promise<ComposerAttachment | null>[] = [];
  for (const file of files) {
    if (count >= MAX_IMAGES) {
      showToast({
        tone: 'warn',
        title: `Image attachment limit reached (${MAX_IMAGES})`,
        body: 'Remove one before pasting more.',
      });
      break;
    }
    const name = file.name || 'pasted image';
    if (file.size > MAX_IMAGE_BYTES) {
      const mb = (file.size / (1024 * 1024)).toFixed(1);
      showToast({
        tone: 'warn',
        title: 'Image too large',
        body: `${name} is ${mb} MB — limit is 4 MB. Resize before pasting.`,
      });
      continue;
    }
    count += 1;
    const mediaType = file.type as ComposerImageType;
    reads.push(
      readAsDataUrl(file).then(
        (url) => {
          const comma = url.indexOf(',');
          if (comma < 0) return null;
          return { id: nanoid(8), mediaType, base64: url.slice(comma + 1), ...(file.name ? { name: file.name } : {}) };
        },
        // An image that cannot be read is skipped without a word.
        () => null,
      ),
    );
  }
  // Added once all are read, so they keep the paste's order whichever read finishes first.
  for (const attachment of await Promise.all(reads)) {
    if (attachment) useComposerStore.getState().addAttachment(attachment);
  }
}
