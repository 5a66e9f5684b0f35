// The length of the longest common subsequence of two line lists by the greedy forward pass of
// Myers' O(ND) algorithm: time grows with (n + m) times the number of differing lines and memory
// with n + m, so a small edit of a long file costs little and no n-by-m table is ever built.

export interface LineDiffCounts {
  added: number;
  removed: number;
}

/** Lines become small integers so the inner loop compares numbers, not strings. */
function intern(a: readonly string[], b: readonly string[]): [Int32Array, Int32Array] {
  const ids = new Map<string, number>();
  const map = (lines: readonly string[]) => {
    const out = new Int32Array(lines.length);
    lines.forEach((line, i) => {
      let id = ids.get(line);
      if (id === undefined) ids.set(line, (id = ids.size));
      out[i] = id;
    });
    return out;
  };
  return [map(a), map(b)];
}

/** With `maxChanges`, gives up (null) once more lines than that are known to differ. */
export function lcsLength(oldLines: readonly string[], newLines: readonly string[], maxChanges = Infinity): number | null {
  const [a, b] = intern(oldLines, newLines);
  let start = 0;
  let endA = a.length;
  let endB = b.length;
  while (start < endA && start < endB && a[start] === b[start]) start++;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  const common = start + (a.length - endA);
  const n = endA - start;
  const m = endB - start;
  if (n === 0 || m === 0) return n + m > maxChanges ? null : common;

  const max = n + m;
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  const limit = Math.min(max, maxChanges);
  for (let d = 0; d <= limit; d++) {
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[start + x] === b[start + y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) return common + (n + m - d) / 2;
    }
  }
  return null;
}

export function lineDiffCounts(oldLines: readonly string[], newLines: readonly string[]): LineDiffCounts;
export function lineDiffCounts(oldLines: readonly string[], newLines: readonly string[], maxChanges: number): LineDiffCounts | null;
export function lineDiffCounts(oldLines: readonly string[], newLines: readonly string[], maxChanges = Infinity): LineDiffCounts | null {
  const lcs = lcsLength(oldLines, newLines, maxChanges);
  return lcs === null ? null : { added: newLines.length - lcs, removed: oldLines.length - lcs };
}
