/**
 * How long ago a checkpoint was made. Counts round to the nearest whole unit with halves going up
 * (90 s read "2m ago"); past 30 days the local date is shown instead.
 */
export function ageText(timestampMs: number, nowMs: number = Date.now()): string {
  const s = (nowMs - timestampMs) / 1000;
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.round(s / 60)}m ago`;
  if (s < 86400) return `${Math.round(s / 3600)}h ago`;
  const d = Math.round(s / 86400);
  if (d < 30) return `${d}d ago`;
  return new Date(timestampMs).toLocaleDateString();
}

export function fileCountText(count: number): string {
  return `${count} file${count === 1 ? '' : 's'}`;
}
