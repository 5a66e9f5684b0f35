// The one call behind ghost-text suggestions: a small, non-streaming OpenAI chat completion made
// with the user's own key only.
import type OpenAI from 'openai';
import { providerBaseURL } from '../ai/buildSettings';
import { resolveKeySource } from '../ai/routing';
import { maskSecrets, rememberSecret } from '../lib/secretMask';

export const COMPLETION_MODEL = 'gpt-4o-mini';
export const COMPLETION_TEMPERATURE = 0.2;
export const COMPLETION_MAX_TOKENS = 200;
export const PREFIX_LIMIT = 4000;
export const SUFFIX_LIMIT = 1000;
export const NOT_CONFIGURED = 'OpenAI completion client not configured';

export const INLINE_COMPLETION_SYSTEM = [
  'You are an inline code-completion engine inside an IDE.',
  '',
  'Given the prefix and suffix of a code file (with the cursor position between them), return ONLY the raw text that should be inserted at the cursor. No prose, no markdown, no code fences, no explanations.',
  '',
  'Rules:',
  '- Match the existing indentation, naming style, and imports.',
  '- Stop at a natural break: end of line, end of statement, end of expression.',
  "- Never include the suffix in your output (you're filling between, not duplicating).",
  "- If there's no good completion, return an empty string.",
  '- Keep completions short — at most 1-3 lines. Long multi-line completions belong in /plan, not autocomplete.',
  "- Do not invent imports or APIs that aren't visible in the prefix; prefer to complete with what's already imported.",
].join('\n');

// A promise: the vendor library loads on first use, and a failed load surfaces in the call.
let client: Promise<OpenAI> | null = null;

export function configureCompletion({ apiKey, baseURL }: { apiKey?: string | null; baseURL?: string | null }): void {
  if (!apiKey) {
    client = null;
    return;
  }
  rememberSecret(apiKey);
  const next = import('openai').then(
    ({ default: Sdk }) => new Sdk({ apiKey, baseURL: baseURL || undefined, dangerouslyAllowBrowser: true }),
  );
  next.catch(() => {});
  client = next;
}

export function isCompletionConfigured(): boolean {
  return client !== null;
}

/** Follows the user's own OpenAI key (never a fallback key) whenever the providers are refreshed. */
export function refreshCompletionClient(): void {
  configureCompletion({ apiKey: resolveKeySource('openai'), baseURL: providerBaseURL('openai') });
}

const FENCE = '```';

export function completionUserMessage(language: string, prefix: string, suffix: string): string {
  const before = prefix.length > PREFIX_LIMIT ? `...\n${prefix.slice(-PREFIX_LIMIT)}` : prefix;
  const after = suffix.length > SUFFIX_LIMIT ? `${suffix.slice(0, SUFFIX_LIMIT)}\n...` : suffix;
  return [
    `Language: ${language || 'plaintext'}`,
    '',
    'PREFIX (everything before the cursor):',
    FENCE,
    before,
    FENCE,
    '',
    'SUFFIX (everything after the cursor):',
    FENCE,
    after,
    FENCE,
    '',
    'Return only the text to insert at the cursor. Empty string if no good completion.',
  ].join('\n');
}

// The whole reply one fenced block: the opening fence with an optional ASCII tag, the inner text
// (as short as fits), the closing fence and nothing after it but white space.
const WHOLLY_FENCED = /^```[A-Za-z]*\n([\s\S]*?)\n```\s*$/;

export function stripCompletionFence(text: string): string {
  const m = WHOLLY_FENCED.exec(text);
  return m ? m[1] : text;
}

export interface CompletionAnswer {
  text: string;
  tokens: number;
}

export async function requestCompletion(
  language: string,
  prefix: string,
  suffix: string,
  signal?: AbortSignal,
): Promise<CompletionAnswer> {
  const pending = client;
  if (!pending) throw new Error(NOT_CONFIGURED);
  if (signal?.aborted) return { text: '', tokens: 0 };
  const sdk = await pending;
  const reply = await sdk.chat.completions.create(
    {
      model: COMPLETION_MODEL,
      messages: [
        { role: 'system', content: INLINE_COMPLETION_SYSTEM },
        { role: 'user', content: completionUserMessage(language, prefix, suffix) },
      ],
      temperature: COMPLETION_TEMPERATURE,
      max_completion_tokens: COMPLETION_MAX_TOKENS,
    },
    { signal },
  );
  const tokens = typeof reply.usage?.total_tokens === 'number' ? reply.usage.total_tokens : 0;
  // Answered, but no longer wanted: the tokens were billed all the same.
  if (signal?.aborted) return { text: '', tokens };
  const content = reply.choices?.[0]?.message?.content ?? '';
  return { text: stripCompletionFence(maskSecrets(content)), tokens };
}
