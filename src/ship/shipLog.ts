// The Ship view's history of what it did, newest first.

export interface ShipLogEntry {
  id: number;
  ts: number;
  kind: 'ok' | 'error';
  title: string;
  body?: string;
  url?: string;
}

export type ShipLogInput = Omit<ShipLogEntry, 'id' | 'ts'>;

export const SHIP_LOG_LIMIT = 20;

// One counter for the life of the page, so ids stay unique across mounts of the view.
let lastId = 0;

/** The list with `entry` first, numbered and stamped, cut to the newest 20. */
export function pushShipLog(
  list: readonly ShipLogEntry[],
  entry: ShipLogInput,
  now: number = Date.now(),
): ShipLogEntry[] {
  return [{ ...entry, id: ++lastId, ts: now }, ...list].slice(0, SHIP_LOG_LIMIT);
}
