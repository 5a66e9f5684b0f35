import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConversationAssembly, entrySteps } from '../bootstrap/conversationPieces';
import { jsonInSteps } from '../ai/requestBody';
import { watchLongReads, WATCHED_LENGTH } from '../test/longReads';
import { joinInSteps, TEXT_PART, textParts } from './longText';
import { KEY_MASK, maskJsonInSteps, maskSecretsInParts, rememberSecret, forgetSecretsForTests } from './secretMask';
import { runNow } from './steps';
import { toStorableInSteps } from './storableJson';

afterEach(() => {
  vi.restoreAllMocks();
  forgetSecretsForTests();
});

const KEY = `sk-ant-api03-${'Zq8vK2a1B2c3D4e5'.repeat(3)}`;
// Pairs at many offsets, so that slices of any size meet one; a key, a lone surrogate to replace
// and a cut character far apart.
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const cycle = (unit: string, length: number) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
const LONG =
  cycle('a\u00e9\u6f22\ud83d\ude00 words; ', WATCHED_LENGTH + 3 * TEXT_PART) +
  ` ${KEY} \ud800 ` +
  cycle('x\ud83d\ude00', TEXT_PART + 5);

/** `text` as the page receives it from the host: in slices cut on code points, joined on arrival. */
function received(text: string, slice = 200_001): string {
  const assembly = new ConversationAssembly();
  const steps: unknown[] = [{ entry: { id: 'a', role: 'assistant', content: '' }, long: [['content']] }];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + slice);
    if (end < text.length && /[\ud800-\udbff]/.test(text[end - 1]) && /[\udc00-\udfff]/.test(text[end])) end--;
    steps.push({ text: text.slice(at, end), ...(end === text.length ? { last: true } : {}) });
    at = end;
  }
  assembly.take(steps);
  return (assembly.finish()[0] as { content: string }).content;
}

describe('a long text joined from pieces', () => {
  it('is the pieces joined, pairs whole, and no join copies more than a part and a piece', () => {
    const joins: number[] = [];
    const join = Array.prototype.join;
    vi.spyOn(Array.prototype, 'join').mockImplementation(function (this: unknown[], sep?: string) {
      const out = join.call(this, sep);
      joins.push(out.length);
      return out;
    });
    const text = received(LONG);
    vi.restoreAllMocks();
    expect(text === LONG).toBe(true);
    expect(Math.max(0, ...joins)).toBeLessThanOrEqual(2 * TEXT_PART);
    expect(runNow(joinInSteps(textParts(LONG, 1000))) === LONG).toBe(true);
  });

  it('cuts into parts of at most the size and one unit, never between the halves of a pair', () => {
    // A pair at every second and third unit of four: cuts of any size meet one.
    for (const [size, length] of [
      [2, 4000],
      [3, 4000],
      [4097, 3 * TEXT_PART + 8],
      [TEXT_PART, 3 * TEXT_PART + 8],
    ]) {
      const text = cycle('a\ud83d\ude00b', length);
      const parts = [...textParts(text, size)];
      expect(parts.join('')).toBe(text);
      for (const p of parts) {
        expect(p.length).toBeLessThanOrEqual(size + 1);
        expect(LONE_SURROGATE.test(p)).toBe(false);
      }
    }
  });

  // Each pass gives what it gives for the same text made flat, and reads the joined one a part at a time.
  it.each<[string, (text: string) => unknown]>([
    ['made storable', (t) => runNow(toStorableInSteps({ content: t }))],
    ['masked', (t) => runNow(maskSecretsInParts(t))],
    ['masked as JSON', (t) => runNow(maskJsonInSteps({ content: [t] }))],
    ['laid out in save steps', (t) => [...entrySteps({ id: 'a', content: t })].join(',')],
    [
      'written as a request body',
      (t) => {
        const out: string[] = [];
        runNow(jsonInSteps({ messages: [{ content: t }] }, (s) => out.push(s)));
        return out.join('');
      },
    ],
  ])('is %s a part at a time', (_, pass) => {
    rememberSecret(KEY);
    const flat = pass(LONG);
    const text = received(LONG);
    const reads = watchLongReads();
    const joined = pass(text);
    vi.restoreAllMocks();
    expect(reads).toStrictEqual([]);
    expect(joined).toStrictEqual(flat);
  });

  it('still masks the key and replaces the lone surrogate', () => {
    rememberSecret(KEY);
    const stored = runNow(maskJsonInSteps(runNow(toStorableInSteps({ content: received(LONG) })))) as {
      content: string;
    };
    expect(stored.content).toBe(LONG.replace(KEY, KEY_MASK).replace('\ud800', '\ufffd'));
  });
});
