// The provider-neutral shapes every AI caller speaks; no vendor format leaks past the adapters.

export type ProviderId = 'anthropic' | 'openai';

export const PROVIDER_IDS: readonly ProviderId[] = ['anthropic', 'openai'];

export interface ProviderAttachment {
  mediaType: string;
  base64: string;
}

export interface ProviderToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
}

export interface ProviderMessage {
  /** The caller's own identifier; never sent to a vendor. */
  id?: string;
  role: 'system' | 'user' | 'assistant' | 'tool';
  content: string;
  attachments?: ProviderAttachment[];
  toolCallId?: string;
  toolCalls?: ProviderToolCall[];
}

export interface ProviderTool {
  name: string;
  description: string;
  inputSchema: Record<string, unknown>;
}

export interface ProviderRequest {
  model: string;
  messages: ProviderMessage[];
  system?: string;
  temperature?: number;
  maxTokens?: number;
  tools?: ProviderTool[];
  signal?: AbortSignal;
}

export interface ProviderUsage {
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens?: number;
  cacheWriteTokens?: number;
}

export interface ProviderErrorEvent {
  kind: 'error';
  error: string;
  /** "aborted": the caller's signal ended the request; it is a stop, not a failure. */
  code?: 'rate_limited' | 'aborted';
  detail?: Record<string, unknown>;
}

export type ProviderEvent =
  | { kind: 'text'; text: string }
  | { kind: 'tool_call'; call: ProviderToolCall }
  | { kind: 'done'; usage?: ProviderUsage }
  | ProviderErrorEvent;

export interface ProviderCapabilities {
  streaming: true;
  tools: true;
  contextWindow: number;
}

export interface ProviderOptions {
  baseURL?: string;
}

export interface ProviderAdapter {
  readonly id: ProviderId;
  readonly capabilities: ProviderCapabilities;
  setApiKey(key: string): void;
  setBaseURL(url?: string): void;
  isConfigured(): boolean;
  stream(request: ProviderRequest): AsyncIterable<ProviderEvent>;
}

export interface RoutingEntry {
  provider: ProviderId;
  model: string;
}

export const isProviderId = (v: unknown): v is ProviderId => v === 'anthropic' || v === 'openai';
