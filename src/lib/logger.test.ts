// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { createLogger, writeLogLine, type LogLevel } from './logger';
import { KEY_MASK, forgetSecretsForTests, rememberSecret } from './secretMask';

describe('writeLogLine', () => {
  let spies: Record<'log' | 'warn' | 'error', MockInstance>;
  beforeEach(() => {
    spies = {
      log: vi.spyOn(console, 'log').mockImplementation(() => {}),
      warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
      error: vi.spyOn(console, 'error').mockImplementation(() => {}),
    };
  });

  it.each<[string, LogLevel, unknown[], 'log' | 'warn' | 'error' | null, unknown[]]>([
    ['debug prints nothing', 'debug', ['noisy', { a: 1 }], null, []],
    ['info alone', 'info', ['loaded'], 'log', ['[info] bootstrap: loaded']],
    ['info with an object', 'info', ['loaded', { n: 2 }], 'log', ['[info] bootstrap: loaded', { n: 2 }]],
    ['info with null', 'info', ['loaded', null], 'log', ['[info] bootstrap: loaded', null]],
    ['info with zero', 'info', ['n', 0], 'log', ['[info] bootstrap: n', 0]],
    [
      'warn',
      'warn',
      ['load failed; starting with defaults'],
      'warn',
      ['[warn] bootstrap: load failed; starting with defaults'],
    ],
    ['error with extra', 'error', ['boom', 'why'], 'error', ['[error] bootstrap: boom', 'why']],
  ])('%s', (_, level, [message, ...rest], fn, expected) => {
    writeLogLine(level, 'bootstrap', message as string, ...rest);
    for (const name of ['log', 'warn', 'error'] as const) {
      if (name === fn) {
        expect(spies[name]).toHaveBeenCalledTimes(1);
        expect(spies[name].mock.calls[0]).toStrictEqual(expected);
      } else {
        expect(spies[name]).not.toHaveBeenCalled();
      }
    }
  });

  it('inserts the message as is', () => {
    writeLogLine('info', 'onboarding.schemaPrisma', '%s <b>\n' + 'x'.repeat(5000));
    expect(spies.log.mock.calls[0][0]).toBe('[info] onboarding.schemaPrisma: %s <b>\n' + 'x'.repeat(5000));
  });
});

describe("writeLogLine and the user's keys", () => {
  const KEY = 'plain-configured-proxy-key-42';
  beforeEach(() => rememberSecret(KEY));
  afterEach(() => forgetSecretsForTests());

  it("masks a key in the message and anywhere in the extra value, leaving the caller's value alone", () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const thrown = Object.assign(new Error(`401 ${KEY}`), {
      error: { echoed: { 'x-api-key': KEY, auth: 'Bearer sk-proj-A1b2C3d4E5f6G7h8I9j0K1' } },
    });
    createLogger('chat').error(`send failed: ${KEY}`, thrown);
    const [line, extra] = error.mock.calls[0] as [string, Error & { error: unknown }];
    expect(line).toBe(`[error] chat: send failed: ${KEY_MASK}`);
    expect(extra).toBeInstanceOf(Error);
    expect(extra.message).toBe(`401 ${KEY_MASK}`);
    expect(extra.error).toEqual({ echoed: { 'x-api-key': KEY_MASK, auth: `Bearer ${KEY_MASK}` } });
    expect(JSON.stringify([line, extra.message, extra.stack, extra.error])).not.toMatch(/configured-proxy|sk-proj/);
    expect(thrown.message).toContain(KEY);
  });
});

describe('createLogger', () => {
  it('binds the scope for every level', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const logger = createLogger('secrets/envVars');
    logger.debug('hidden');
    logger.info('a');
    logger.warn('b', null);
    logger.error('c', { e: 1 });
    expect(log.mock.calls).toStrictEqual([['[info] secrets/envVars: a']]);
    expect(warn.mock.calls).toStrictEqual([['[warn] secrets/envVars: b', null]]);
    expect(error.mock.calls).toStrictEqual([['[error] secrets/envVars: c', { e: 1 }]]);
  });
});
