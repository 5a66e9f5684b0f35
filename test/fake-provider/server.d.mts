export type FakeRoute = 'anthropic' | 'openai';

export type Frame = { event?: string; data: unknown } | { comment: string };

export interface SseReply {
  type: 'sse';
  frames: Frame[];
  status?: number;
  headers?: Record<string, string>;
  /** Pause before each frame is followed by the next. */
  gapMs?: number;
  /** Pause before the answer starts. */
  delayMs?: number;
  /**
   * "end" (default) closes the body cleanly; "hang" holds it open; "destroy" drops the socket;
   * "ping" sends `keepAlive` every `keepAliveMs` (default 2000) until the client leaves.
   */
  end?: 'end' | 'hang' | 'destroy' | 'ping';
  keepAlive?: Frame;
  keepAliveMs?: number;
}

export interface JsonReply {
  type: 'json' | 'raw';
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  delayMs?: number;
}

export type Reply = SseReply | JsonReply;
export type Responder = (route: FakeRoute, request: RecordedRequest) => Reply;

export interface RecordedRequest {
  route: FakeRoute | 'unknown';
  method: string;
  path: string;
  url: string;
  /** Lower-case names, as Node gives them. */
  headers: Record<string, string | string[] | undefined>;
  rawBody: string;
  body: any;
  /** The client went away before the answer was complete. */
  aborted: boolean;
  finished: boolean;
  /** Milliseconds since the epoch (fractional): when the request arrived and when its connection closed. */
  arrivedAt: number;
  closedAt: number | undefined;
  /** The role that `readRoleRequest` named, for the vendor routes. */
  role: string | undefined;
  /** Keep-alives sent on a "ping" reply so far. */
  keepAlives?: number;
}

export interface LogEntry {
  role: string;
  route: FakeRoute | 'unknown';
  path: string;
  arrivedAt: number;
  closedAt: number | undefined;
  aborted: boolean;
  body: any;
}

export interface FakeProvider {
  url: string;
  anthropicBaseURL: string;
  openaiBaseURL: string;
  requests: RecordedRequest[];
  preflights: RecordedRequest[];
  script(route: FakeRoute, ...replies: (Reply | Responder)[]): FakeProvider;
  setDefault(route: FakeRoute, reply?: Reply | Responder): FakeProvider;
  pending(route: FakeRoute): number;
  attempts(route?: FakeRoute): number;
  lastRequest(route?: FakeRoute): RecordedRequest | undefined;
  waitFor(test: (requests: RecordedRequest[]) => boolean, timeoutMs?: number): Promise<void>;
  reset(): void;
  close(): Promise<void>;
}

export const ROUTES: Record<string, FakeRoute>;
export function startFakeProvider(options?: { port?: number; host?: string }): Promise<FakeProvider>;
export function splitText(text: string, size?: number): string[];

export interface AnthropicTextBlock {
  type: 'text';
  text: string;
  pieces?: string[];
}
export interface AnthropicToolBlock {
  type: 'tool_use';
  id?: string;
  name: string;
  input?: unknown;
  /** The `partial_json` pieces; by default the input's JSON in pieces of 7 characters. */
  pieces?: string[];
}
export interface AnthropicUsage {
  input_tokens?: number;
  output_tokens?: number;
  cache_read_input_tokens?: number;
  cache_creation_input_tokens?: number;
}
export interface AnthropicStreamOptions {
  blocks?: (AnthropicTextBlock | AnthropicToolBlock)[];
  model?: string;
  stopReason?: string | null;
  usage?: AnthropicUsage;
  ping?: boolean;
}
export function anthropicFrames(options?: AnthropicStreamOptions): Frame[];
export function anthropicErrorBody(type: string, message: string): unknown;
export const anthropic: {
  frames: typeof anthropicFrames;
  stream(options?: AnthropicStreamOptions, reply?: Partial<SseReply>): SseReply;
  text(text: string, options?: Omit<AnthropicStreamOptions, 'blocks'>): SseReply;
  error(
    status: number,
    message?: string,
    options?: { type?: string; extra?: Record<string, unknown>; headers?: Record<string, string> },
  ): JsonReply;
  midStreamError(options?: AnthropicStreamOptions, cut?: { keep?: number; type?: string; message?: string }): SseReply;
  earlyClose(options?: AnthropicStreamOptions, cut?: { keep?: number }): SseReply;
};

export interface OpenAIToolCallScript {
  index?: number;
  id?: string;
  name: string;
  input?: unknown;
  /** Raw argument text, used instead of the input's JSON (for invalid JSON). */
  arguments?: string;
  argumentPieces?: string[];
}
export interface OpenAIStreamOptions {
  text?: string;
  pieces?: string[];
  toolCalls?: OpenAIToolCallScript[];
  model?: string;
  finishReason?: string;
  usage?: { prompt_tokens?: number; completion_tokens?: number };
  includeUsage?: boolean;
  done?: boolean;
}
export function openaiFrames(options?: OpenAIStreamOptions): Frame[];
export function openaiErrorBody(message: string, options?: { type?: string; code?: string | null; param?: string | null }): unknown;
export const openai: {
  frames: typeof openaiFrames;
  stream(options?: OpenAIStreamOptions, reply?: Partial<SseReply>): SseReply;
  text(text: string, options?: Omit<OpenAIStreamOptions, 'text'>): SseReply;
  error(
    status: number,
    message?: string,
    options?: {
      type?: string;
      code?: string | null;
      param?: string | null;
      extra?: Record<string, unknown>;
      headers?: Record<string, string>;
    },
  ): JsonReply;
  earlyClose(options?: OpenAIStreamOptions, cut?: { keep?: number }): SseReply;
  midStreamError(options?: OpenAIStreamOptions, cut?: { keep?: number; message?: string; type?: string }): SseReply;
  /** One non-streaming chat completion as a JSON reply. */
  completion(text: string, options?: Omit<OpenAICompletionOptions, 'text'>, reply?: Partial<JsonReply>): JsonReply;
};
export interface OpenAICompletionOptions {
  text?: string;
  model?: string;
  finishReason?: string;
  usage?: { prompt_tokens?: number; completion_tokens?: number; total_tokens?: number };
}
export function openaiCompletion(options?: OpenAICompletionOptions): unknown;

/** One scripted answer of a role: text (in chunks, each followed by `delayMs`), a mid-stream error after the text, or an HTTP status. */
export interface RoleAnswer {
  text?: string;
  chunk?: number;
  delayMs?: number;
  /** Served only to a request whose user message contains this text. */
  waitFor?: string;
  /** A mid-stream error event with this message, after the text. */
  error?: string;
  /** An HTTP error with the vendor's error body. */
  status?: number;
  message?: string;
  headers?: Record<string, string>;
  /** Sends this many text deltas, then holds the connection open until the client leaves. */
  stallAfter?: number;
  /** Sends this many text deltas, then drops the connection. */
  dropAfter?: number;
  /** Sends this many text deltas, then only the vendor's keep-alives, every `pingMs` (default 2000), until the client leaves. */
  pingAfter?: number;
  pingMs?: number;
  /** Stays in the queue: every later request of the role gets it too. */
  repeat?: boolean;
}
export type RoleScript = Record<string, RoleAnswer | RoleAnswer[]>;

export interface RoleRecord {
  role: string;
  route: FakeRoute;
  system: string;
  user: string;
  userMessages: number;
  attachments: { mediaType: string; base64: string }[];
  model: string;
  maxTokens: number | undefined;
  temperatureSent: boolean;
  arrivedAt: number;
  closedAt: number | undefined;
  aborted: boolean;
  /** Keep-alives sent on a "ping" reply so far. */
  keepAlives?: number;
}

export interface FakeProvider {
  roleRecords: RoleRecord[];
  unmatched: RoleRecord[];
  scriptRoles(script: RoleScript): FakeProvider;
  pendingRole(role: string): number;
  holdUntilOpen(options: { roles: string[]; count?: number; timeoutMs?: number }): FakeProvider;
  log(): LogEntry[];
}

export const ROLE_OPENINGS: { role: string; opening: string }[];
/** "genesis:" + the first word of the "## Your role: " label, lower case; "brainstorm" for the Brainstorm request. */
export function foundationRoleOf(system: string, user?: string): string | undefined;
export function roleOfSystem(system: string, openings?: { role: string; opening: string }[]): string;
export function readRoleRequest(route: FakeRoute, body: unknown): RoleRecord;
export function roleReply(route: FakeRoute, answer: RoleAnswer): Reply;
export function keepAliveFrame(route: FakeRoute): Frame;

export interface ScriptedOp {
  kind: 'create' | 'update';
  path: string;
  content: string;
}
/** An implementer file block that reads back as exactly `content` (a file without a final line break whose last line is only blanks and backticks excepted). */
export function fileBlock(kind: 'create' | 'update', path: string, content: string): string;
export const roleAnswers: {
  plan(plan?: { goal?: string; steps?: { id?: string; title: string; detail?: string; files?: string[] }[]; [member: string]: unknown }): RoleAnswer;
  patch(ops: ScriptedOp[], prose?: string): RoleAnswer;
  review(verdict: string, comments?: string, suggestedChanges?: string): RoleAnswer;
  json(value: unknown): RoleAnswer;
};

export interface EmbeddingsLogEntry {
  inputs: string[];
  model: string | undefined;
  encodingFormat: string | undefined;
  /** The answer's HTTP status. */
  status: number;
  /** Tokens counted for the request (0 when it was answered by `respond`). */
  tokens: number;
}
export interface FakeEmbeddings {
  log: EmbeddingsLogEntry[];
  /** Answers a request itself, or returns undefined to leave it to the default. */
  respond: ((inputs: string[], request: RecordedRequest) => Reply | undefined) | null;
  /** Pause before every answer. */
  delayMs: number;
  inputs(): string[];
  reset(): void;
}
export const EMBEDDING_LIMITS: { dimensions: number; maxInputs: number; maxInputTokens: number; maxRequestTokens: number };
export function countEmbeddingTokens(text: string): number;
export function embeddingVector(text: string, dimensions?: number): number[];
export function embeddingsOf(fake: FakeProvider): FakeEmbeddings;

/** Responders whose error message and body carry the request's headers (keys included). */
export const echoingHeaders: {
  error(status: number): Responder;
  /** `text` streamed in pieces of 3 characters, then an error event that echoes the headers. */
  midStream(options?: { text?: string }): Responder;
};
