// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { openai, startFakeProvider, type FakeProvider } from '../../test/fake-provider/server.mjs';
import { KEY_O } from '../ai/testing';
import {
  COMPLETION_MAX_TOKENS,
  INLINE_COMPLETION_SYSTEM,
  NOT_CONFIGURED,
  completionUserMessage,
  configureCompletion,
  isCompletionConfigured,
  requestCompletion,
  stripCompletionFence,
} from './completionClient';

let fake: FakeProvider;
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.reset();
  configureCompletion({ apiKey: KEY_O, baseURL: fake.openaiBaseURL });
});

const FENCE = '```';

describe('completionUserMessage', () => {
  it('frames the language, prefix and suffix exactly', () => {
    expect(completionUserMessage('typescript', 'const a = ', ';\n')).toBe(
      [
        'Language: typescript',
        '',
        'PREFIX (everything before the cursor):',
        FENCE,
        'const a = ',
        FENCE,
        '',
        'SUFFIX (everything after the cursor):',
        FENCE,
        ';\n',
        FENCE,
        '',
        'Return only the text to insert at the cursor. Empty string if no good completion.',
      ].join('\n'),
    );
  });

  it.each([
    ['an empty language reads plaintext', '', 'p', 's', 'Language: plaintext', 'p', 's'],
    ['a prefix of exactly 4000 is kept whole', 'go', 'a'.repeat(4000), '', 'Language: go', 'a'.repeat(4000), ''],
    [
      'a longer prefix keeps its last 4000 after "..."',
      'go',
      `X${'a'.repeat(4000)}`,
      '',
      'Language: go',
      `...\n${'a'.repeat(4000)}`,
      '',
    ],
    ['a suffix of exactly 1000 is kept whole', 'go', '', 'b'.repeat(1000), 'Language: go', '', 'b'.repeat(1000)],
    [
      'a longer suffix keeps its first 1000 before "..."',
      'go',
      '',
      `${'b'.repeat(1000)}Y`,
      'Language: go',
      '',
      `${'b'.repeat(1000)}\n...`,
    ],
  ])('%s', (_name, language, prefix, suffix, firstLine, shownPrefix, shownSuffix) => {
    const text = completionUserMessage(language, prefix, suffix);
    expect(text.split('\n')[0]).toBe(firstLine);
    expect(text).toContain(`PREFIX (everything before the cursor):\n${FENCE}\n${shownPrefix}\n${FENCE}\n`);
    expect(text).toContain(`SUFFIX (everything after the cursor):\n${FENCE}\n${shownSuffix}\n${FENCE}\n`);
  });
});

describe('stripCompletionFence', () => {
  it.each([
    ['a plain reply stays', 'foo()', 'foo()'],
    ['a fenced reply with a tag loses its fence lines', '```ts\nfoo();\nbar();\n```', 'foo();\nbar();'],
    ['a fenced reply without a tag', '```\nx = 1\n```', 'x = 1'],
    ['white space after the closing fence is allowed', '```py\nx = 1\n```\n  \n', 'x = 1'],
    ['text after the fence leaves the reply unchanged', '```js\na\n```\nmore', '```js\na\n```\nmore'],
    ['text before the fence leaves the reply unchanged', 'here:\n```js\na\n```', 'here:\n```js\na\n```'],
    ['a tag with a non-letter is no tag', '```c++\na\n```', '```c++\na\n```'],
    ['two blocks read as one whose inner text runs to the last fence', '```\na\n```\n```\nb\n```', 'a\n```\n```\nb'],
  ])('%s', (_name, text, expected) => {
    expect(stripCompletionFence(text)).toBe(expected);
  });
});

describe('requestCompletion against the fake vendor', () => {
  it('sends one non-streaming call with the model, temperature, token cap and both messages', async () => {
    fake.script('openai', openai.completion('42;', { usage: { prompt_tokens: 30, completion_tokens: 3 } }));
    const answer = await requestCompletion('javascript', 'const x = ', '\n', new AbortController().signal);
    expect(answer).toEqual({ text: '42;', tokens: 33 });
    expect(fake.attempts('openai')).toBe(1);
    const req = fake.lastRequest('openai')!;
    expect(req.headers.authorization).toBe(`Bearer ${KEY_O}`);
    expect(req.body).toEqual({
      model: 'gpt-4o-mini',
      temperature: 0.2,
      max_completion_tokens: COMPLETION_MAX_TOKENS,
      messages: [
        { role: 'system', content: INLINE_COMPLETION_SYSTEM },
        { role: 'user', content: completionUserMessage('javascript', 'const x = ', '\n') },
      ],
    });
    expect(COMPLETION_MAX_TOKENS).toBe(200);
  });

  it.each([
    ['a fenced reply is unwrapped', openai.completion('```js\nfoo()\n```'), { text: 'foo()', tokens: 15 }],
    [
      'a reply without content is empty',
      { type: 'json' as const, body: { choices: [{ message: {} }], usage: { total_tokens: 7 } } },
      { text: '', tokens: 7 },
    ],
    [
      'a reply without usage counts 0',
      { type: 'json' as const, body: { choices: [{ message: { content: 'a' } }] } },
      { text: 'a', tokens: 0 },
    ],
  ])('%s', async (_name, reply, expected) => {
    fake.script('openai', reply);
    expect(await requestCompletion('js', 'ab', '')).toEqual(expected);
  });

  it('an already aborted signal makes no call', async () => {
    const ac = new AbortController();
    ac.abort();
    expect(await requestCompletion('js', 'ab', '', ac.signal)).toEqual({ text: '', tokens: 0 });
    expect(fake.attempts()).toBe(0);
  });

  it('a vendor error is thrown to the caller', async () => {
    fake.script('openai', openai.error(401, 'bad key', { headers: { 'x-should-retry': 'false' } }));
    await expect(requestCompletion('js', 'ab', '')).rejects.toThrow(/bad key/);
  });

  it('without a key nothing is sent and the call fails with the fixed text', async () => {
    configureCompletion({ apiKey: null, baseURL: fake.openaiBaseURL });
    expect(isCompletionConfigured()).toBe(false);
    await expect(requestCompletion('js', 'ab', '')).rejects.toThrow(NOT_CONFIGURED);
    expect(fake.attempts()).toBe(0);
    configureCompletion({ apiKey: KEY_O, baseURL: fake.openaiBaseURL });
    expect(isCompletionConfigured()).toBe(true);
  });
});
