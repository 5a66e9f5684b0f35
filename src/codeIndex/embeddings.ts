// The embeddings client: the user's own OpenAI key only, batched requests with a per-text fallback.
import type OpenAI from 'openai';
import { maskValue, rememberSecret } from '../lib/secretMask';

export const EMBEDDING_DIMENSIONS = 1536;
export const EMBEDDING_MODEL = 'text-embedding-3-small';
export const EMBED_TEXT_CAP = 7500;
export const BATCH_MAX_INPUTS = 256;
/** The provider refuses a request above 300,000 tokens; this holds down to 2 characters per token. */
export const BATCH_MAX_CHARS = 600_000;
export const NOT_CONFIGURED = 'OpenAI embeddings client not configured (no API key)';

const REJECTED_KEY = /401|403|invalid api key|unauthor/i;

let client: Promise<OpenAI> | null = null;
let configuredWith: { apiKey: string; baseURL?: string } | null = null;

export function configureEmbeddings({ apiKey, baseURL }: { apiKey?: string; baseURL?: string }): void {
  if (!apiKey) {
    client = null;
    configuredWith = null;
    return;
  }
  rememberSecret(apiKey);
  const url = baseURL || undefined;
  if (configuredWith && configuredWith.apiKey === apiKey && configuredWith.baseURL === url) return;
  configuredWith = { apiKey, baseURL: url };
  client = import('openai').then(
    ({ default: Sdk }) => new Sdk({ apiKey, baseURL: url, dangerouslyAllowBrowser: true }),
  );
  client.catch(() => {});
}

export function embeddingsConfigured(): boolean {
  return client !== null;
}

export const embeddingCostUsd = (tokens: number) => (tokens / 1_000_000) * 0.02;

export const zeroVector = () => new Array<number>(EMBEDDING_DIMENSIONS).fill(0);

export const isZeroVector = (v: readonly number[]) => v.every((x) => x === 0);

export interface EmbedResult {
  vectors: number[][];
  totalTokens: number;
}

/** Consecutive index ranges holding at most the inputs and characters one request may carry. */
export function planBatches(texts: readonly string[]): [number, number][] {
  const out: [number, number][] = [];
  let start = 0;
  let chars = 0;
  for (let i = 0; i < texts.length; i++) {
    const n = texts[i].length;
    if (i > start && (i - start >= BATCH_MAX_INPUTS || chars + n > BATCH_MAX_CHARS)) {
      out.push([start, i]);
      start = i;
      chars = 0;
    }
    chars += n;
  }
  if (start < texts.length) out.push([start, texts.length]);
  return out;
}

async function request(sdk: OpenAI, input: string[]): Promise<{ vectors: (number[] | undefined)[]; tokens: number }> {
  const res = await sdk.embeddings.create({ model: EMBEDDING_MODEL, input, encoding_format: 'float' });
  const vectors: (number[] | undefined)[] = new Array(input.length).fill(undefined);
  // The answer's order is not the input's: each item names its position.
  for (const item of res.data ?? []) {
    if (Number.isInteger(item.index) && item.index >= 0 && item.index < input.length && Array.isArray(item.embedding)) {
      vectors[item.index] = item.embedding;
    }
  }
  return { vectors, tokens: res.usage?.total_tokens ?? 0 };
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** One vector per text, in order; a text that could not be embedded gets the zero vector. */
export async function embedTexts(texts: readonly string[]): Promise<EmbedResult> {
  const pending = client;
  if (!pending) throw new Error(NOT_CONFIGURED);
  if (texts.length === 0) return { vectors: [], totalTokens: 0 };
  const sdk = await pending;
  const cut = texts.map((t) => t.slice(0, EMBED_TEXT_CAP));
  const vectors: number[][] = new Array(cut.length);
  let totalTokens = 0;
  for (const [from, to] of planBatches(cut)) {
    try {
      const r = await request(sdk, cut.slice(from, to));
      totalTokens += r.tokens;
      r.vectors.forEach((v, i) => (vectors[from + i] = v ?? zeroVector()));
    } catch (batchError) {
      for (let i = from; i < to; i++) {
        try {
          const r = await request(sdk, [cut[i]]);
          totalTokens += r.tokens;
          vectors[i] = r.vectors[0] ?? zeroVector();
        } catch {
          vectors[i] = zeroVector();
        }
      }
      // The vendor's refusal reaches the chat, and may echo the key.
      if (REJECTED_KEY.test(messageOf(batchError))) throw maskValue(batchError);
    }
  }
  return { vectors, totalTokens };
}
