// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { runNow } from '../lib/steps';
import { JSON_SLICE_CHARS, jsonBody, jsonInSteps } from './requestBody';
import { loopTurns } from '../test/loopTurns';

const written = (value: unknown, slice?: number) => {
  const parts: string[] = [];
  runNow(jsonInSteps(value, (t) => parts.push(t), { slice }));
  return parts.join('');
};

const cycle = (unit: string, length: number) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);

class Stamp {
  toJSON(key: string) {
    return { stamped: key };
  }
}

describe('jsonInSteps writes what JSON.stringify writes', () => {
  // Slices of 5 units cut every long string many times, on each side of every pair and escape.
  const cases: [string, unknown][] = [
    ['a pair across every cut', 'ab\u{1F600}cd\u{1F600}\u{1F600}e'.repeat(20)],
    ['lone surrogates at the ends of slices', '\ud800abcd\udc00\udbffx\ud83d'.repeat(9)],
    ['escapes and control characters', 'a"b\\c\n\t\u0001\u2028\u2029</script>'.repeat(7)],
    ['a string of exactly one slice, and one of one more unit', ['abcde', 'abcdef']],
    ['a pair as the first and the last units', ['\u{1F600}abcd', 'abcd\u{1F600}']],
    [
      'a request: system, history, images, tools, tool results',
      {
        model: 'claude-3-5-haiku-20241022',
        messages: [
          {
            role: 'user',
            content: [
              { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'iVBORw0KGgo'.repeat(9) } },
              { type: 'text', text: 'what is this?' },
            ],
          },
          { role: 'assistant', content: 'sk-ant-api03-secret-looking-text'.repeat(3) },
          { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'tu_1', content: '{"ok":true}' }] },
        ],
        max_tokens: 4096,
        system: 'Be brief.',
        temperature: 0.2,
        tools: [
          {
            name: 'read',
            description: 'Reads a file',
            input_schema: { type: 'object', properties: { path: { type: 'string' } }, required: ['path'] },
          },
        ],
        stream: true,
      },
    ],
    [
      'what JSON leaves out, turns to null or calls',
      {
        u: undefined,
        f: () => 1,
        s: Symbol('s'),
        a: [undefined, () => 1, Symbol('s'), NaN, -0, Infinity],
        n: null,
        d: new Date(0),
        t: new Stamp(),
        b: [true, false],
        boxed: [new String('x'), new Number(2), new Boolean(false)],
      },
    ],
    [
      'keys that need escapes, and "__proto__" as an own key',
      JSON.parse('{"a\\"b":1,"\\ud800":2,"__proto__":{"x":"yyyyyyy"}}'),
    ],
    ['empty containers and nesting', { a: [], o: {}, deep: [[[{ x: [[]] }]]] }],
    ['a top-level string and number', ['a lone top-level string longer than a slice', 12.5e-7]],
  ];
  it.each(cases)('%s', (_, value) => {
    expect(written(value, 5)).toBe(JSON.stringify(value));
  });

  it('writes nothing for a value JSON.stringify writes nothing for', () => {
    expect(written(undefined)).toBe('');
    expect(written(() => 1)).toBe('');
  });

  it('refuses a value that contains itself, as JSON.stringify does', () => {
    const loop: Record<string, unknown> = { a: 1 };
    loop.self = [loop];
    expect(() => written(loop)).toThrow(TypeError);
    // The same object twice side by side is no loop.
    const shared = { x: 'yyyyyyyy' };
    expect(written({ a: shared, b: [shared, shared] }, 3)).toBe(JSON.stringify({ a: shared, b: [shared, shared] }));
  });

  it('stops where it is once its signal is aborted', () => {
    const controller = new AbortController();
    const parts: string[] = [];
    const steps = jsonInSteps({ a: 'x'.repeat(100), b: 'y' }, (t) => parts.push(t), {
      slice: 10,
      signal: controller.signal,
    });
    steps.next();
    steps.next();
    controller.abort();
    runNow(steps);
    const text = parts.join('');
    expect(text.length).toBeLessThan(40);
    expect(text).not.toContain('"b"');
  });
});

describe('jsonBody', () => {
  it("holds JSON.stringify's UTF-8 bytes for a body of several Blobs", async () => {
    const value = {
      messages: [{ content: cycle('pairs \u{1F600} and a lone \ud800 end. ', 3 * 1024 * 1024) }, { content: 'ok' }],
    };
    const body = await jsonBody(value);
    expect(Buffer.from(await body.arrayBuffer()).equals(Buffer.from(JSON.stringify(value), 'utf8'))).toBe(true);
  });

  it('lets other tasks run while it writes a long string', async () => {
    // Other work: a task that comes back at every turn of the event loop.
    const turns = loopTurns();
    // Every reading of the clock says a step took long, so the writer stands aside at every step.
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 10));
    const long = cycle('The quick brown fox. ', 3 * 1024 * 1024);
    try {
      await jsonBody({ content: long });
    } finally {
      turns.stop();
    }
    expect(turns.count()).toBeGreaterThanOrEqual(long.length / JSON_SLICE_CHARS);
  });
});
