import type Anthropic from '@anthropic-ai/sdk';
import type {
  MessageParam,
  MessageStreamParams,
  Base64ImageSource,
} from '@anthropic-ai/sdk/resources/messages/messages';
import { givingWay, givingWayFetch } from './givingWay';
import { KeyedClient } from './keyedClient';
import { JSON_BODY_HEADERS, jsonBody } from './requestBody';
import { STREAM_ENDED_EARLY } from './providerErrors';
import { StreamWatch } from './streamWatch';
import type { ProviderAdapter, ProviderEvent, ProviderMessage, ProviderRequest, ProviderUsage } from './types';

const DEFAULT_MAX_TOKENS = 4096;

// Tool calls of assistant turns are not sent back; system turns travel only in `system`.
export function toAnthropicMessages(messages: ProviderMessage[]): MessageParam[] {
  const out: MessageParam[] = [];
  for (const m of messages) {
    if (m.role === 'system') continue;
    if (m.role === 'tool') {
      out.push({
        role: 'user',
        content: [{ type: 'tool_result', tool_use_id: m.toolCallId ?? '', content: m.content }],
      });
    } else if (m.role === 'user' && m.attachments?.length) {
      out.push({
        role: 'user',
        content: [
          ...m.attachments.map((a) => ({
            type: 'image' as const,
            source: {
              type: 'base64' as const,
              media_type: a.mediaType as Base64ImageSource['media_type'],
              data: a.base64,
            },
          })),
          { type: 'text' as const, text: m.content },
        ],
      });
    } else {
      out.push({ role: m.role, content: m.content });
    }
  }
  return out;
}

// This library version no longer declares `temperature`; the field is still part of the wire format.
type AnthropicBody = MessageStreamParams & { temperature?: number };

export function toAnthropicBody(request: ProviderRequest): AnthropicBody {
  const body: AnthropicBody = {
    model: request.model,
    messages: toAnthropicMessages(request.messages),
    max_tokens: request.maxTokens ?? DEFAULT_MAX_TOKENS,
  };
  if (typeof request.system === 'string' && request.system !== '') body.system = request.system;
  if (request.temperature !== undefined) body.temperature = request.temperature;
  if (request.tools?.length) {
    body.tools = request.tools.map((t) => ({
      name: t.name,
      description: t.description,
      input_schema: t.inputSchema as { type: 'object' },
    }));
  }
  return body;
}

export class AnthropicProvider extends KeyedClient<Anthropic> implements ProviderAdapter {
  readonly id = 'anthropic' as const;
  readonly capabilities = { streaming: true, tools: true, contextWindow: 200000 } as const;
  protected async createClient(apiKey: string, baseURL: string | undefined): Promise<Anthropic> {
    const { default: Sdk } = await import('@anthropic-ai/sdk');
    return new Sdk({ apiKey, baseURL, dangerouslyAllowBrowser: true, fetch: givingWayFetch });
  }

  protected async *events(request: ProviderRequest): AsyncGenerator<ProviderEvent> {
    const pending = this.client;
    if (!pending) {
      yield { kind: 'error', error: 'Anthropic API key not configured' };
      return;
    }
    const watch = new StreamWatch(request.signal);
    try {
      const client = await pending;
      const params = toAnthropicBody(request);
      // The stream helper sends its parameters with `stream` set: these bytes, written in steps.
      const body = await jsonBody({ ...params, stream: true }, watch.signal);
      // From here, not before: loading the vendor library or writing the body is no silence of the server's.
      watch.progress();
      const stream = client.messages.stream(params, { signal: watch.signal, body, headers: JSON_BODY_HEADERS });
      let stopped = false;
      for await (const event of givingWay(stream, watch.signal)) {
        // The library drops pings; a message_start alone is no content either.
        if (event.type !== 'message_start') watch.progress();
        if (event.type === 'message_stop') stopped = true;
        if (event.type === 'content_block_delta' && event.delta.type === 'text_delta' && event.delta.text) {
          yield { kind: 'text', text: event.delta.text };
        }
      }
      if (watch.ended) throw new Error('ended');
      // A body that closes cleanly before message_stop, or a message without a stop reason, is cut off.
      if (!stopped) throw new Error(STREAM_ENDED_EARLY);
      const message = await stream.finalMessage();
      if (message.stop_reason == null) throw new Error(STREAM_ENDED_EARLY);
      for (const block of message.content) {
        if (block.type === 'tool_use') {
          yield {
            kind: 'tool_call',
            call: { id: block.id, name: block.name, input: block.input as Record<string, unknown> },
          };
        }
      }
      const u = message.usage;
      const usage: ProviderUsage = { inputTokens: u.input_tokens, outputTokens: u.output_tokens };
      if (u.cache_read_input_tokens) usage.cacheReadTokens = u.cache_read_input_tokens;
      if (u.cache_creation_input_tokens) usage.cacheWriteTokens = u.cache_creation_input_tokens;
      yield { kind: 'done', usage };
    } catch (err) {
      yield watch.failure(err);
    } finally {
      watch.close();
    }
  }
}
