// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { FALLBACK_PROVIDER_KEYS, providerBaseURL } from './buildSettings';

describe('build settings', () => {
  it.each([
    ['anthropic', 'http://127.0.0.1:4000', 'http://127.0.0.1:4000'],
    ['openai', 'http://127.0.0.1:4000', 'http://127.0.0.1:4000/v1'],
    ['openai', '', undefined],
    ['anthropic', '', undefined],
  ] as const)('providerBaseURL(%s, %j) is %j', (id, base, expected) => {
    expect(providerBaseURL(id, base)).toBe(expected);
  });

  it('the unit-test build has no endpoint and no fallback keys', () => {
    expect(providerBaseURL('openai')).toBeUndefined();
    expect(FALLBACK_PROVIDER_KEYS).toEqual({});
  });
});
