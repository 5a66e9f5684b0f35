const KB = 1024;
const MB = 1024 * 1024;

/** Sizes as the update notice writes them: "512 B", "2 KB", "5.0 MB". */
export function formatBytes(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${Math.round(bytes / KB)} KB`;
  return `${(bytes / MB).toFixed(1)} MB`;
}
