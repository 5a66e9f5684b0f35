// @vitest-environment node
// The embeddings client against the loopback fake, which counts tokens with the model's own
// tokenizer and refuses what the provider refuses.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  countEmbeddingTokens,
  EMBEDDING_LIMITS,
  embeddingsOf,
  embeddingVector,
  openai,
  startFakeProvider,
  type FakeProvider,
} from '../../test/fake-provider/server.mjs';
import {
  BATCH_MAX_CHARS,
  BATCH_MAX_INPUTS,
  configureEmbeddings,
  EMBED_TEXT_CAP,
  embeddingCostUsd,
  embedTexts,
  isZeroVector,
  NOT_CONFIGURED,
  planBatches,
} from './embeddings';

let fake: FakeProvider;
const KEY = 'sk-own-key-for-the-embeddings-tests';
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.reset();
  embeddingsOf(fake).reset();
  configureEmbeddings({ apiKey: KEY, baseURL: fake.openaiBaseURL });
});

// Words, not one long run: the tokenizer's merge step is quadratic in a word's length.
const texts = (n: number, size: number, word = 'yyyyyyy ') =>
  Array.from({ length: n }, (_, i) => `${i}: `.padEnd(size, word).slice(0, size));
// Hexadecimal words cost about 0.65 tokens per character, more than a full batch may.
const hexWords = (i: number, size: number) => {
  let out = `${i}:`;
  for (let n = i * 7919 + 1; out.length < size; n = (n * 48271) % 2147483647) out += ` ${(n & 0xffff).toString(16)}`;
  return out.slice(0, size);
};

describe('embedTexts', () => {
  it('places each vector at its text even though the answer comes in another order, and adds the real token counts', async () => {
    const input = ['const a = 1;', 'fn main() {}', '# Titel — ünïcode', 'SELECT 1;'];
    const { vectors, totalTokens } = await embedTexts(input);
    expect(vectors).toEqual(input.map((t) => embeddingVector(t)));
    expect(totalTokens).toBe(input.reduce((n, t) => n + countEmbeddingTokens(t), 0));
    const [entry] = embeddingsOf(fake).log;
    expect(entry).toMatchObject({
      inputs: input,
      model: 'text-embedding-3-small',
      encodingFormat: 'float',
      status: 200,
    });
    expect(fake.lastRequest()?.headers.authorization).toBe(`Bearer ${KEY}`);
  });

  it('cuts every text to its first 7500 characters', async () => {
    const long = 'y '.repeat(EMBED_TEXT_CAP);
    const { vectors } = await embedTexts([long]);
    expect(embeddingsOf(fake).inputs()).toEqual([long.slice(0, EMBED_TEXT_CAP)]);
    expect(vectors[0]).toEqual(embeddingVector(long.slice(0, EMBED_TEXT_CAP)));
  });

  it('answers nothing for no texts, and fails without a key', async () => {
    expect(await embedTexts([])).toEqual({ vectors: [], totalTokens: 0 });
    configureEmbeddings({});
    await expect(embedTexts(['a'])).rejects.toThrow(NOT_CONFIGURED);
    expect(embeddingsOf(fake).log).toHaveLength(0);
  });

  it('keeps every request within the provider limits: 256 inputs and 600,000 characters', async () => {
    const input = [...texts(300, 10), ...texts(100, EMBED_TEXT_CAP)];
    const { vectors } = await embedTexts(input);
    const log = embeddingsOf(fake).log;
    expect(log.map((e) => e.status).every((s) => s === 200)).toBe(true);
    for (const e of log) {
      expect(e.inputs.length).toBeLessThanOrEqual(BATCH_MAX_INPUTS);
      expect(e.inputs.join('').length).toBeLessThanOrEqual(BATCH_MAX_CHARS);
      expect(e.tokens).toBeLessThanOrEqual(EMBEDDING_LIMITS.maxRequestTokens);
    }
    expect(embeddingsOf(fake).inputs()).toEqual(input);
    expect(vectors.some(isZeroVector)).toBe(false);
  });

  it('falls back to one request per text when the provider refuses a batch for its token count', async () => {
    const input = Array.from({ length: 79 }, (_, i) => hexWords(i, EMBED_TEXT_CAP));
    expect(input.join('').length).toBeLessThanOrEqual(BATCH_MAX_CHARS);
    const { vectors, totalTokens } = await embedTexts(input);
    const [batch, ...singles] = embeddingsOf(fake).log;
    expect(batch.status).toBe(400);
    expect(batch.inputs).toHaveLength(79);
    expect(batch.tokens).toBeGreaterThan(EMBEDDING_LIMITS.maxRequestTokens);
    expect(singles.map((e) => e.inputs)).toEqual(input.map((t) => [t]));
    expect(singles.every((e) => e.status === 200)).toBe(true);
    expect(vectors).toEqual(input.map((t) => embeddingVector(t)));
    expect(totalTokens).toBe(singles.reduce((n, e) => n + e.tokens, 0));
  });

  it('gives the zero vector to a text that fails alone, and goes on with the next batch', async () => {
    embeddingsOf(fake).respond = (inputs) =>
      inputs.includes('bad') ? openai.error(inputs.length > 1 ? 500 : 422, 'cannot embed this') : undefined;
    const input = [...texts(256, 4), 'bad', 'good'];
    const { vectors } = await embedTexts(input);
    expect(vectors.map(isZeroVector).filter(Boolean)).toHaveLength(1);
    expect(isZeroVector(vectors[256])).toBe(true);
    expect(vectors[257]).toEqual(embeddingVector('good'));
    expect(vectors.slice(0, 256)).toEqual(input.slice(0, 256).map((t) => embeddingVector(t)));
  });

  it.each([
    [401, 'Incorrect API key provided'],
    [403, 'Forbidden'],
    [400, 'Invalid API key in request'],
  ])('fails the whole call on a rejected key (%i %s) after trying each text alone', async (status, message) => {
    embeddingsOf(fake).respond = () => openai.error(status, message);
    await expect(embedTexts(['a', 'b'])).rejects.toThrow(message);
    expect(embeddingsOf(fake).log.map((e) => e.inputs)).toEqual([['a', 'b'], ['a'], ['b']]);
  });
});

describe('planBatches', () => {
  it.each([
    ['no texts', [] as string[], []],
    [
      '257 short texts: 256 and 1',
      texts(257, 3),
      [
        [0, 256],
        [256, 257],
      ],
    ],
    [
      '81 texts of 7500: 80 fill 600,000 characters',
      texts(81, EMBED_TEXT_CAP),
      [
        [0, 80],
        [80, 81],
      ],
    ],
    [
      'a text larger than the cap alone',
      ['a', 'b'.repeat(BATCH_MAX_CHARS + 1), 'c'],
      [
        [0, 1],
        [1, 2],
        [2, 3],
      ],
    ],
  ])('%s', (_, input, expected) => {
    expect(planBatches(input)).toEqual(expected);
  });
});

describe('embeddingCostUsd', () => {
  it.each([
    [0, 0],
    [1_000_000, 0.02],
    [2_500, 0.00005],
  ])('%i tokens cost $%f', (tokens, usd) => {
    expect(embeddingCostUsd(tokens)).toBeCloseTo(usd, 12);
  });
});
