export type GuardSeverity = 'info' | 'warning' | 'critical';

const RANK: Record<GuardSeverity, number> = { info: 0, warning: 1, critical: 2 };

/** The higher of the two; on a tie the first. */
export function maxSeverity(a: GuardSeverity, b: GuardSeverity): GuardSeverity {
  return RANK[b] > RANK[a] ? b : a;
}
