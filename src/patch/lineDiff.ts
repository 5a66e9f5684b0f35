// The length of the longest common subsequence of two line lists by the greedy forward pass of
// Myers' O(ND) algorithm: time grows with (n + m) times the number of differing lines and memory
// with n + m, so a small edit of a long file costs little and no n-by-m table is ever built. Lines
// found on one side only are dropped first, as diffutils does, so a file re-indented throughout
// costs no more than a small edit.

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
/** Lines found on one side only can never be common: dropping them leaves the LCS as it was. */
function sharedOnly(a: Int32Array, b: Int32Array): [Int32Array, Int32Array] {
  let size = 0;
  for (const id of a) size = Math.max(size, id + 1);
  for (const id of b) size = Math.max(size, id + 1);
  const inA = new Uint8Array(size);
  const inB = new Uint8Array(size);
  a.forEach((id) => (inA[id] = 1));
  b.forEach((id) => (inB[id] = 1));
  return [a.filter((id) => inB[id] === 1), b.filter((id) => inA[id] === 1)];
}

/** With `maxChanges`, gives up (null) once more lines than that are known to differ. */
export function lcsLength(
  oldLines: readonly string[],
  newLines: readonly string[],
  maxChanges = Infinity,
): number | null {
  const [fullA, fullB] = intern(oldLines, newLines);
  const [a, b] = sharedOnly(fullA, fullB);
  // Every dropped line is one change already spent.
  const budget = maxChanges - (fullA.length - a.length) - (fullB.length - b.length);
  if (budget < 0) return null;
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
  if (n === 0 || m === 0) return n + m > budget ? null : common;

  const max = n + m;
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  const limit = Math.min(max, budget);
  for (let d = 0; d <= limit; d++) {
    for (let k = -d; k <= d; k += 2) {
      let x =
        k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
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
export function lineDiffCounts(
  oldLines: readonly string[],
  newLines: readonly string[],
  maxChanges: number,
): LineDiffCounts | null;
export function lineDiffCounts(
  oldLines: readonly string[],
  newLines: readonly string[],
  maxChanges = Infinity,
): LineDiffCounts | null {
  const lcs = lcsLength(oldLines, newLines, maxChanges);
  return lcs === null ? null : { added: newLines.length - lcs, removed: oldLines.length - lcs };
}
