// What an adapter yields, with the user's keys masked: the vendor's answer, its tool calls and
// its errors may all echo the request's headers back.
import { createStreamMasker, maskJson, maskSecrets } from '../lib/secretMask';
import type { ProviderEvent } from './types';

export async function* maskedEvents(events: AsyncIterable<ProviderEvent>): AsyncGenerator<ProviderEvent> {
  const text = createStreamMasker();
  for await (const event of events) {
    if (event.kind === 'text') {
      const shown = text.push(event.text);
      if (shown) yield { kind: 'text', text: shown };
      continue;
    }
    // Whatever comes next ends the text that a key might still have been continuing.
    const rest = text.flush();
    if (rest) yield { kind: 'text', text: rest };
    if (event.kind === 'tool_call')
      yield { kind: 'tool_call', call: { ...event.call, input: maskJson(event.call.input) } };
    else if (event.kind === 'error') {
      const masked = { ...event, error: maskSecrets(event.error) };
      if (event.detail) masked.detail = maskJson(event.detail);
      yield masked;
    } else yield event;
  }
  const rest = text.flush();
  if (rest) yield { kind: 'text', text: rest };
}
