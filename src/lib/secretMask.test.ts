// @vitest-environment node
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  KEY_MASK,
  createStreamMasker,
  forgetSecretsForTests,
  maskValue,
  maskJson,
  maskJsonInSteps,
  maskSecrets,
  maskSecretsInParts,
  rememberSecret,
} from './secretMask';
import { runNow } from './steps';
import { textParts } from './longText';

// Shaped like the vendors' keys, and one of no known form that only its configuration reveals.
const ANT = 'sk-ant-api03-Zq8vK2mN4pR7tW1xY5bC9dF3gH6jL0sA_uE-iO2kQ';
const PROJ = 'sk-proj-7Hc2Lm9Qr4Tv8Wx1Za5Bd3Fg6Jk0Np_Rs-Tu9Vw2Xy4Za6Bc8De';
const LEGACY = 'sk-4f9a1c7e2b8d3a6f0e5c9b1d7a3f8e2c4b6d0a9e1f3c5b7d';
const ODD = 'proxy!key:Qx7#vv93-zz';

beforeEach(() => {
  rememberSecret(ODD);
});
afterEach(() => forgetSecretsForTests());

const json = (v: unknown) => JSON.stringify(v);
// Every character as a JSON escape, as a raw body that was never decoded shows it.
const allEscaped = (s: string) => [...s].map((c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`).join('');

describe('maskSecrets', () => {
  it.each<[string, string, string]>([
    ['an Anthropic key', `invalid x-api-key ${ANT}`, `invalid x-api-key ${KEY_MASK}`],
    ['a project key', `Incorrect API key provided: ${PROJ}.`, `Incorrect API key provided: ${KEY_MASK}.`],
    ['a legacy key', `key=${LEGACY}&x=1`, `key=${KEY_MASK}&x=1`],
    ['a key inside JSON', json({ headers: { 'x-api-key': ANT } }), json({ headers: { 'x-api-key': KEY_MASK } })],
    [
      'a bearer token of any form',
      'authorization: Bearer eyJhbGciOi.J9xQ2.abc123DEF456',
      `authorization: Bearer ${KEY_MASK}`,
    ],
    ['a bearer token alone', 'sent Bearer a1b2c3d4e5f6g7h8i9 twice', `sent Bearer ${KEY_MASK} twice`],
    ['a key header of any form', '"x-api-key":"zz9Q7vv1TT4"', `"x-api-key":"${KEY_MASK}"`],
    ['an api-key header', 'api-key: 0f3a9c2e7b1d', `api-key: ${KEY_MASK}`],
    [
      'the configured key of no known form',
      `you sent "${ODD}" twice: ${ODD}`,
      `you sent "${KEY_MASK}" twice: ${KEY_MASK}`,
    ],
    ['the configured key percent-encoded', `?key=${encodeURIComponent(ODD)}`, `?key=${KEY_MASK}`],
    ['the configured key as JSON escapes', `{"k":"${allEscaped(ODD)}"}`, `{"k":"${KEY_MASK}"}`],
    [
      'the configured key escaped twice',
      `"{\\"k\\":\\"${allEscaped(ODD).replace(/\\/g, '\\\\')}\\"}"`,
      `"{\\"k\\":\\"${KEY_MASK}\\"}"`,
    ],
    ['a key form with escaped hyphens', `{"k":"${ANT.replace(/-/g, '\\u002d')}"}`, `{"k":"${KEY_MASK}"}`],
    ['a key form with a double-escaped hyphen', `sk\\\\u002dproj\\\\u002d${'A1b2C3'.repeat(5)}`, KEY_MASK],
    ['two keys on one line', `${ANT} and ${PROJ}`, `${KEY_MASK} and ${KEY_MASK}`],
  ])('%s', (_, text, expected) => {
    expect(maskSecrets(text)).toBe(expected);
    expect(maskSecrets(expected)).toBe(expected);
  });

  it.each([
    ['prose about keys', 'Set your API key in Settings; the key to success is patience.'],
    ['Bearer as a word', 'Bearer authentication sends a token; Bearer tokens expire.'],
    ['identifiers that contain sk-', 'task-runner-configuration-value-1 desk-lamp-0123456789abcdefghij'],
    ['sk- words without digits', 'the sk-learning-resources-for-beginners page'],
    ['a short sk- word', 'sk-learn 1.4'],
    ['code naming a key', "headers: { 'x-api-key': process.env.ANTHROPIC_API_KEY, authorization: `Bearer ${token}` }"],
    ['an environment placeholder', 'OPENAI_API_KEY=your-key-here'],
    ['the mask itself', `Bearer ${KEY_MASK} x-api-key: ${KEY_MASK}`],
  ])('leaves %s alone', (_, text) => {
    expect(maskSecrets(text)).toBe(text);
  });

  it('masks a key only once it has been configured, and keeps masking it after it is replaced', () => {
    const mine = 'plain-proxy-secret-value';
    expect(maskSecrets(`got ${mine}`)).toBe(`got ${mine}`);
    rememberSecret(mine);
    rememberSecret('other-proxy-secret-value');
    expect(maskSecrets(`got ${mine}`)).toBe(`got ${KEY_MASK}`);
  });

  it('masks a key typed one character at a time whole, and a shorter key inside a longer one', () => {
    const typed = 'sk-ant-api03-typed_key-0123456789abcdef';
    for (let n = 20; n <= typed.length; n++) rememberSecret(typed.slice(0, n));
    rememberSecret('gateway-key-1234');
    rememberSecret('gateway-key-1234-extended-9');
    expect(maskSecrets(`"authorization":"Bearer ${typed}"`)).toBe(`"authorization":"Bearer ${KEY_MASK}"`);
    expect(maskSecrets(`a gateway-key-1234-extended-9 b`)).toBe(`a ${KEY_MASK} b`);
    const m = createStreamMasker();
    expect([...`say ${typed}!`].map((c) => m.push(c)).join('') + m.flush()).toBe(`say ${KEY_MASK}!`);
  });

  it('ignores configured values too short to be keys', () => {
    rememberSecret('abc');
    rememberSecret('   ');
    expect(maskSecrets('abc abc')).toBe('abc abc');
  });
});

describe('maskJson', () => {
  it('masks every string and shares the parts without a secret', () => {
    const clean = { kind: 'plan', data: { steps: [{ title: 'one' }] } };
    const value = { id: 'm1', content: `oops ${ANT}`, card: clean, list: ['a', { deep: [PROJ] }] };
    const out = maskJson(value);
    expect(out).toEqual({ id: 'm1', content: `oops ${KEY_MASK}`, card: clean, list: ['a', { deep: [KEY_MASK] }] });
    expect(out.card).toBe(clean);
    expect(value.content).toContain(ANT);
    expect(maskJson(clean)).toBe(clean);
  });

  it('walks a value nested 100,000 levels deep', () => {
    let deep: unknown = [`at the bottom ${ODD}`];
    for (let i = 0; i < 100_000; i++) deep = [deep];
    let out = maskJson(deep) as unknown;
    for (let i = 0; i < 100_000; i++) out = (out as unknown[])[0];
    expect(out).toEqual([`at the bottom ${KEY_MASK}`]);
  });
});

describe('masking a long text a part at a time', () => {
  // Counts the steps, so a test can tell that the work stood aside between its parts.
  const inParts = (text: string, part: number) => {
    const steps = maskSecretsInParts(text, part);
    let yields = 0;
    for (;;) {
      const step = steps.next();
      if (step.done) return { masked: step.value, yields };
      yields++;
    }
  };
  // Pieces that make and break the forms, escapes and configured keys, and every cut character.
  const fragment = fc.constantFrom(
    ANT,
    PROJ,
    LEGACY,
    ODD,
    ANT.toUpperCase(),
    encodeURIComponent(ODD),
    allEscaped(ODD),
    allEscaped(ODD).replace(/\\/g, '\\\\'),
    'sk-',
    'sk\\u002d',
    '%2d',
    'Bearer ',
    'x-api-key: ',
    '"authorization":"',
    'api-key=',
    'a1B2c3D4e5F6g7H8i9J0',
    'a1B2.',
    '.c3D4',
    'Zq8vK2',
    '\\',
    '%',
    ' ',
    '\n',
    '.',
    '-',
    ...'!#$&()*,;<>?@[]^`{|}',
  );
  const texts = fc.array(fragment, { maxLength: 40 }).map((parts) => parts.join(''));

  it('masks exactly as the whole text is masked, wherever the parts are cut', () => {
    fc.assert(
      fc.property(texts, fc.integer({ min: 1, max: 64 }), (text, part) => {
        expect(inParts(text, part).masked).toBe(maskSecrets(text));
      }),
      { numRuns: 2000 },
    );
  });

  it.each<[string, string]>([
    ['a key across what would be a cut', `${'word, '.repeat(10)}${ANT}, ${'more, '.repeat(10)}`],
    ['an escape far from the key it belongs to', `\\ ${'filler; '.repeat(20)}${ANT.toUpperCase()}`],
    ['a configured key holding cut characters', `${'x; '.repeat(20)}${ODD}${'; y'.repeat(20)}`],
    ['a bearer token after a cut', `${'(a) '.repeat(20)}(Bearer a1B2c3D4e5F6g7H8i9J0)`],
  ])('%s', (_, text) => {
    const { masked, yields } = inParts(text, 16);
    expect(masked).toBe(maskSecrets(text));
    expect(masked).not.toBe(text);
    expect(yields).toBeGreaterThan(4);
  });

  it('gives back the same text when nothing in it is a key, and masks a stretch without any cut whole', () => {
    const plain = 'The quick brown fox; it reads src/app/page.tsx, and explains it.\n'.repeat(2000);
    expect(inParts(plain, 1024).masked).toBe(plain);
    const uncut = `${'word '.repeat(500)}${ANT} ${'word '.repeat(500)}`;
    const { masked, yields } = inParts(uncut, 64);
    expect(masked).toBe(maskSecrets(uncut));
    // A step per slice read, then one that masks the stretch and one that gives it back.
    expect(yields).toBe([...textParts(uncut, 64)].length + 2);
  });

  it('masks a JSON value with long strings as maskJson does, a part at a time', () => {
    const long = `${'text, '.repeat(100_000)}${ANT}`;
    const value = { content: long, card: { data: [long, { plain: 'ok' }] } };
    const steps = maskJsonInSteps(value);
    let yields = 0;
    while (!steps.next().done) yields++;
    expect(yields).toBeGreaterThan(4);
    const masked = runNow(maskJsonInSteps(value));
    expect(masked).toStrictEqual(maskJson(value));
    expect(masked.content.endsWith(KEY_MASK)).toBe(true);
    expect(masked.card.data[1]).toBe(value.card.data[1]);
  });
});

describe('maskValue', () => {
  it('masks errors, their bodies and header lists, and keeps what they are', () => {
    class ApiError extends Error {
      status = 401;
      error = { message: `bad key ${ANT}`, echoed: { authorization: `Bearer ${PROJ}` } };
      headers = new Headers({ 'x-echo': ANT });
    }
    const err = new ApiError(`401 ${ANT}`);
    const out = maskValue(err) as ApiError;
    expect(out).toBeInstanceOf(ApiError);
    expect(out.message).toBe(`401 ${KEY_MASK}`);
    expect(out.stack).not.toContain(ANT);
    expect(out.status).toBe(401);
    expect(JSON.stringify(out)).not.toMatch(/sk-/);
    expect(out.headers).toEqual({ 'x-echo': KEY_MASK });
  });

  it('survives cycles', () => {
    const a: Record<string, unknown> = { key: ANT };
    a.self = a;
    const out = maskValue(a) as Record<string, unknown>;
    expect(out.key).toBe(KEY_MASK);
    expect(out.self).toBe(out);
  });

  it('answers a value without a secret as it is', () => {
    const err = Object.assign(new Error('500 upstream'), { body: { a: [1, 'two'] } });
    const cyclic: Record<string, unknown> = { n: 1 };
    cyclic.self = cyclic;
    for (const v of [err, cyclic, { n: 2 }, [1, 'x'], null, 3, undefined]) expect(maskValue(v)).toBe(v);
  });
});

// A key named "__proto__" (JSON.parse makes it an own key) must come back as a key, and the copy's
// prototype must stay what it was, on every path that copies an object key by key.
describe('an own "__proto__" key', () => {
  const parsed = () => JSON.parse(`{"__proto__":{"polluted":"${ANT}"},"note":"${ANT}"}`) as Record<string, unknown>;
  it.each([
    ['maskValue', (v: Record<string, unknown>) => maskValue(v)],
    ['maskValue of a header list', (v: Record<string, unknown>) => maskValue(new Headers({ note: String(v.note) }))],
    ['maskJson', (v: Record<string, unknown>) => maskJson(v as never)],
    ['maskJsonInSteps', (v: Record<string, unknown>) => runNow(maskJsonInSteps(v as never))],
  ])('%s keeps it as a key, masked, and the prototype as it was', (name, mask) => {
    const out = mask(parsed()) as Record<string, unknown>;
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
    expect(JSON.stringify(out)).not.toContain('sk-');
    if (name !== 'maskValue of a header list') {
      expect(Object.keys(out)).toEqual(['__proto__', 'note']);
      expect(JSON.parse(JSON.stringify(out))).toStrictEqual(
        JSON.parse(`{"__proto__":{"polluted":"${KEY_MASK}"},"note":"${KEY_MASK}"}`),
      );
    }
  });
});

describe('createStreamMasker', () => {
  const through = (pieces: string[]) => {
    const m = createStreamMasker();
    const out = pieces.map((p) => m.push(p));
    out.push(m.flush());
    return out;
  };

  it.each([
    ['an Anthropic key', `your key ${ANT} was refused`],
    ['a project key', `key: ${PROJ}.`],
    ['the configured key', `proxy said ${ODD}!`],
    ['a bearer token', 'header Authorization: Bearer a1B2c3D4e5F6g7H8i9J0 ok'],
    ['a key at the very end', `ends with ${LEGACY}`],
  ])('masks %s however it is cut', (_, text) => {
    const expected = maskSecrets(text);
    expect(expected).not.toBe(text);
    for (const size of [1, 2, 3, 4, 7, 16]) {
      const pieces: string[] = [];
      for (let i = 0; i < text.length; i += size) pieces.push(text.slice(i, i + size));
      const out = through(pieces);
      expect(out.join(''), `pieces of ${size}`).toBe(expected);
      // No piece ever shows a part of the key longer than the form needs to be recognised.
      for (const shown of out) expect(shown).not.toMatch(/sk-ant-api03-Z|sk-proj-7|Qx7#/);
    }
  });

  it('lets ordinary text through at once', () => {
    expect(through(['Hel', 'lo, ', '', 'world'])).toEqual(['Hel', 'lo, ', '', 'world', '']);
    expect(through(['It is ', 'done. ', 'Use s', 'k-learn here.'])).toEqual([
      'It is ',
      'done. ',
      'Use ',
      'sk-learn here.',
      '',
    ]);
  });

  it('lets a run too long to be a key go', () => {
    const m = createStreamMasker();
    const shown = [m.push('sk-'), ...Array.from({ length: 100 }, () => m.push('abcdefghi1'))].join('');
    expect(shown.length).toBeGreaterThan(0);
    expect(shown + m.flush()).not.toContain('sk-abc');
  });
});
