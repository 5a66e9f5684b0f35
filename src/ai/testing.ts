// Helpers shared by the AI tests.
import type { ProviderEvent } from './types';

export async function collect(events: AsyncIterable<ProviderEvent>): Promise<ProviderEvent[]> {
  const out: ProviderEvent[] = [];
  for await (const e of events) out.push(e);
  return out;
}

/** A provider stream made of fixed events, each released when the test says so or at once. */
export async function* eventsOf(...events: ProviderEvent[]): AsyncGenerator<ProviderEvent> {
  for (const e of events) yield e;
}

export const KEY_A = 'sk-ant-test-0123456789abcdef';
export const KEY_O = 'sk-test-0123456789abcdefghij';

/** Names of the recorded request's headers whose value contains the text. */
export function headersCarrying(
  req: { headers: Record<string, string | string[] | undefined> },
  text: string,
): string[] {
  return Object.entries(req.headers)
    .filter(([, v]) => (Array.isArray(v) ? v.join(',') : (v ?? '')).includes(text))
    .map(([k]) => k);
}
