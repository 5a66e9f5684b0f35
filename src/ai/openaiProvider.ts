import type OpenAI from 'openai';
import type {
  ChatCompletionCreateParamsStreaming,
  ChatCompletionMessageParam,
} from 'openai/resources/chat/completions';
import { givingWay, givingWayFetch } from './givingWay';
import { KeyedClient } from './keyedClient';
import { JSON_BODY_HEADERS, jsonBody } from './requestBody';
import { STREAM_ENDED_EARLY } from './providerErrors';
import { StreamWatch } from './streamWatch';
import type { ProviderAdapter, ProviderEvent, ProviderRequest } from './types';

export function toOpenAIMessages(request: ProviderRequest): ChatCompletionMessageParam[] {
  const out: ChatCompletionMessageParam[] = [];
  if (typeof request.system === 'string' && request.system !== '')
    out.push({ role: 'system', content: request.system });
  for (const m of request.messages) {
    if (m.role === 'tool') {
      out.push({ role: 'tool', tool_call_id: m.toolCallId ?? '', content: m.content });
    } else if (m.role === 'system') {
      out.push({ role: 'system', content: m.content });
    } else if (m.role === 'user') {
      if (m.attachments?.length) {
        out.push({
          role: 'user',
          content: [
            ...m.attachments.map((a) => ({
              type: 'image_url' as const,
              image_url: { url: `data:${a.mediaType};base64,${a.base64}` },
            })),
            { type: 'text' as const, text: m.content },
          ],
        });
      } else {
        out.push({ role: 'user', content: m.content });
      }
    } else {
      out.push(
        m.toolCalls?.length
          ? {
              role: 'assistant',
              content: m.content,
              tool_calls: m.toolCalls.map((c) => ({
                id: c.id,
                type: 'function' as const,
                function: { name: c.name, arguments: JSON.stringify(c.input) },
              })),
            }
          : { role: 'assistant', content: m.content },
      );
    }
  }
  return out;
}

export function toOpenAIBody(request: ProviderRequest): ChatCompletionCreateParamsStreaming {
  const body: ChatCompletionCreateParamsStreaming = {
    model: request.model,
    messages: toOpenAIMessages(request),
    stream: true,
    stream_options: { include_usage: true },
  };
  if (request.temperature !== undefined) body.temperature = request.temperature;
  // The newer field: reasoning models refuse the older `max_tokens`.
  if (request.maxTokens !== undefined) body.max_completion_tokens = request.maxTokens;
  if (request.tools?.length) {
    body.tools = request.tools.map((t) => ({
      type: 'function' as const,
      function: { name: t.name, description: t.description, parameters: t.inputSchema },
    }));
  }
  return body;
}

function parseArguments(text: string): Record<string, unknown> {
  if (text === '') return {};
  try {
    const v: unknown = JSON.parse(text);
    return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export class OpenAIProvider extends KeyedClient<OpenAI> implements ProviderAdapter {
  readonly id = 'openai' as const;
  readonly capabilities = { streaming: true, tools: true, contextWindow: 128000 } as const;
  protected async createClient(apiKey: string, baseURL: string | undefined): Promise<OpenAI> {
    const { default: Sdk } = await import('openai');
    return new Sdk({ apiKey, baseURL, dangerouslyAllowBrowser: true, fetch: givingWayFetch });
  }

  protected async *events(request: ProviderRequest): AsyncGenerator<ProviderEvent> {
    const pending = this.client;
    if (!pending) {
      yield { kind: 'error', error: 'OpenAI API key not configured' };
      return;
    }
    const watch = new StreamWatch(request.signal);
    try {
      const client = await pending;
      const params = toOpenAIBody(request);
      const body = await jsonBody(params, watch.signal);
      // From here, not before: loading the vendor library or writing the body is no silence of the server's.
      watch.progress();
      const stream = await client.chat.completions.create(params, {
        signal: watch.signal,
        body,
        headers: JSON_BODY_HEADERS,
      });
      const calls = new Map<number, { id: string; name: string; args: string }>();
      let finished = false;
      for await (const chunk of givingWay(stream, watch.signal)) {
        const choice = chunk.choices?.[0];
        // Keep-alive comments never reach here; a chunk that carries nothing (the role chunk) is no content either.
        if (chunk.usage || choice?.delta?.content || choice?.delta?.tool_calls?.length || choice?.finish_reason)
          watch.progress();
        if (!choice) {
          if (!chunk.usage) continue;
          if (!finished) throw new Error(STREAM_ENDED_EARLY);
          yield {
            kind: 'done',
            usage: { inputTokens: chunk.usage.prompt_tokens, outputTokens: chunk.usage.completion_tokens },
          };
          return;
        }
        const delta = choice.delta;
        if (delta?.content) yield { kind: 'text', text: delta.content };
        for (const d of delta?.tool_calls ?? []) {
          const index = d.index ?? 0;
          let record = calls.get(index);
          if (!record) {
            record = { id: d.id ?? '', name: d.function?.name ?? '', args: '' };
            calls.set(index, record);
          } else {
            if (d.id) record.id = d.id;
            if (d.function?.name) record.name = d.function.name;
          }
          if (d.function?.arguments) record.args += d.function.arguments;
        }
        if (choice.finish_reason && !finished) {
          finished = true;
          for (const r of calls.values()) {
            yield { kind: 'tool_call', call: { id: r.id, name: r.name, input: parseArguments(r.args) } };
          }
        }
      }
      // The library ends the iteration quietly on an abort; the caller must still hear of it.
      if (watch.ended) throw new Error('ended');
      if (!finished) throw new Error(STREAM_ENDED_EARLY);
      yield { kind: 'done' };
    } catch (err) {
      yield watch.failure(err);
    } finally {
      watch.close();
    }
  }
}
