// Readers for card data. A restored conversation reaches the cards without passing the agents'
// readers, so any member may hold any JSON value; these never throw and never hand a card a value
// of the wrong type.

export type Json = Record<string, unknown>;

/** A record, or an empty one for anything else. */
export function asRecord(value: unknown): Json {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : {};
}

/** Text as is; a missing value is empty; any other value is shown as its JSON text. */
export function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  try {
    // eslint-disable-next-line @typescript-eslint/no-base-to-string -- the last resort for a value JSON has no text for
    return JSON.stringify(value) ?? String(value);
  } catch {
    // eslint-disable-next-line @typescript-eslint/no-base-to-string -- the last resort for a value JSON cannot write (a cycle)
    return String(value);
  }
}

/** A list, or an empty one for anything that is not a list. */
export function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** A list of records; members that are not records are left out. */
export function asRecords(value: unknown): Json[] {
  return asList(value).filter((v): v is Json => v !== null && typeof v === 'object' && !Array.isArray(v));
}

/** A list of texts, each member read as text. */
export function asTexts(value: unknown): string[] {
  return asList(value).map(asText);
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The verdict with its first underscore shown as a blank ("needs_changes" reads "needs changes"). */
export const verdictText = (verdict: unknown) => asText(verdict).replace('_', ' ');

export type OpKind = 'create' | 'update' | 'delete' | 'rename';

export interface OpView {
  kind: OpKind | string;
  path: string;
  from: string;
  to: string;
  content: string;
  expectedBaseline?: string;
  label: string;
}

/** One patch operation as the card shows it; a rename is labelled "from → to". */
export function readOp(value: unknown): OpView {
  const op = asRecord(value);
  const kind = asText(op.kind);
  const path = asText(op.path);
  const from = asText(op.from);
  const to = asText(op.to);
  return {
    kind,
    path,
    from,
    to,
    content: asText(op.content),
    expectedBaseline: typeof op.expectedBaseline === 'string' ? op.expectedBaseline : undefined,
    label: kind === 'rename' ? `${from} → ${to}` : path,
  };
}
