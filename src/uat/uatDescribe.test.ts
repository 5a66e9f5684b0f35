import { describe, expect, it } from 'vitest';
import { describeUatData, describeUatStep, formatSeconds } from './uatDescribe';
import type { UatStep } from './uatTypes';

describe('describeUatStep', () => {
  const forty = 'abcdefghij'.repeat(4);
  it.each<[UatStep, string]>([
    [{ kind: 'click', selector: '#go' }, 'click(#go)'],
    [{ kind: 'fill', selector: '#q', value: 'hello' }, 'fill(#q, "hello")'],
    [{ kind: 'fill', selector: '#q', value: forty }, `fill(#q, "${forty.slice(0, 29)}…")`],
    [{ kind: 'fill', selector: '#q', value: 'x'.repeat(30) }, `fill(#q, "${'x'.repeat(30)}")`],
    [{ kind: 'navigate', url: '/about' }, 'navigate(/about)'],
    [{ kind: 'wait_for', selector: 'body' }, 'waitFor(body)'],
    [{ kind: 'wait_for', selector: 'body', timeout_ms: 10000 }, 'waitFor(body, 10000ms)'],
    [{ kind: 'assert_text', selector: 'h1', expected: 'Welcome' }, 'assertText(h1, "Welcome")'],
    [{ kind: 'assert_text', selector: 'h1', expected: forty }, `assertText(h1, "${forty.slice(0, 29)}…")`],
    [{ kind: 'screenshot' }, 'screenshot()'],
    [{ kind: 'clear_state' }, 'clearState()'],
  ])('%j', (step, text) => {
    expect(describeUatStep(step)).toBe(text);
  });
});

describe('describeUatData', () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  it.each<[string, unknown, string]>([
    ['actual text', { actual: 'Hello' }, 'actual: "Hello"'],
    ['image', { kind: 'image', data_url: 'x'.repeat(4096) }, 'screenshot captured (3KB PNG data URL)'],
    ['image rounds', { kind: 'image', data_url: 'x'.repeat(2000) }, 'screenshot captured (1KB PNG data URL)'],
    ['text snapshot', { kind: 'text', html: '<p>hi</p>' }, 'text snapshot (9 chars)'],
    ['anything else as indented JSON', { a: 1, b: [true] }, '{\n  "a": 1,\n  "b": [\n    true\n  ]\n}'],
    ['an image without data_url is JSON', { kind: 'image' }, '{\n  "kind": "image"\n}'],
    ['a number', 42, '42'],
    ['unserialisable falls back to text', circular, '[object Object]'],
  ])('%s', (_n, data, text) => {
    expect(describeUatData(data)).toBe(text);
  });
});

describe('formatSeconds', () => {
  it.each([
    [1234, '1.2'],
    [2000, '2'],
    [1960, '2'],
    [50, '0.1'],
    [12345, '12.3'],
  ])('%d ms', (ms, text) => {
    expect(formatSeconds(ms)).toBe(text);
  });
});
