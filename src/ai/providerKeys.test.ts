// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { anthropic, openai, startFakeProvider, type FakeProvider } from '../../test/fake-provider/server.mjs';
import { CATALOG_DEFAULT_MODELS } from './modelCatalog';
import { providerRegistry } from './providerRegistry';
import {
  connectRoutingSources,
  refreshProviders,
  registerProviders,
  resolveKeySource,
  type UserAiSettings,
} from './routing';
import { collect, headersCarrying } from './testing';
import type { ProviderId } from './types';

// Stands in for a test build's endpoint setting, which the unit tests do not have.
const build = vi.hoisted(() => ({ url: '' }));
vi.mock('./buildSettings', async (importOriginal) => {
  const real = await importOriginal<typeof import('./buildSettings')>();
  return { ...real, providerBaseURL: (id: ProviderId) => real.providerBaseURL(id, build.url) };
});

const OWN_A = 'sk-ant-own-key-000000000001';
const OWN_O = 'sk-own-openai-key-0000000001';
const FALLBACK_A = 'sk-ant-fallback-00000000001';

let fake: FakeProvider;
let user: UserAiSettings;
beforeAll(async () => {
  fake = await startFakeProvider();
  build.url = fake.url;
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.reset();
  user = { apiKeys: { anthropic: null, openai: null }, models: { ...CATALOG_DEFAULT_MODELS }, agentRouting: {} };
  connectRoutingSources({ user: () => user });
});

/** Sends one request through the registered adapter and tells which of the keys reached the server. */
async function keyUsed(id: ProviderId, candidates: string[]): Promise<string | 'not configured'> {
  fake.script(id, id === 'anthropic' ? anthropic.text('ok') : openai.text('ok'));
  const events = await collect(
    providerRegistry.get(id).stream({ model: 'm', messages: [{ role: 'user', content: 'hi' }] }),
  );
  if (events[0]?.kind === 'error' && /not configured/.test(events[0].error)) return 'not configured';
  const req = fake.lastRequest(id)!;
  const found = candidates.filter((k) => headersCarrying(req, k).length > 0);
  expect(found).toHaveLength(1);
  return found[0];
}

describe('resolveKeySource', () => {
  it.each([
    [null, undefined],
    ['', undefined],
    ['x'.repeat(19), undefined],
    ['x'.repeat(20), 'x'.repeat(20)],
  ])('own key %j gives %j', (key, expected) => {
    user.apiKeys.openai = key;
    expect(resolveKeySource('openai')).toBe(expected);
  });
});

describe('registerProviders and refreshProviders', () => {
  it('without any key both adapters are registered but not configured', async () => {
    registerProviders({});
    expect(providerRegistry.has('anthropic') && providerRegistry.has('openai')).toBe(true);
    expect(providerRegistry.available()).toEqual([]);
    expect(await keyUsed('anthropic', [])).toBe('not configured');
  });

  it('a fallback key serves until an own key of at least 20 characters is applied', async () => {
    registerProviders({ anthropic: FALLBACK_A });
    expect(await keyUsed('anthropic', [FALLBACK_A, OWN_A])).toBe(FALLBACK_A);
    user.apiKeys.anthropic = OWN_A.slice(0, 19);
    refreshProviders();
    expect(await keyUsed('anthropic', [FALLBACK_A, OWN_A.slice(0, 19)])).toBe(FALLBACK_A);
    user.apiKeys.anthropic = OWN_A;
    refreshProviders();
    expect(await keyUsed('anthropic', [FALLBACK_A, OWN_A])).toBe(OWN_A);
  });

  it('an own key applied at registration takes precedence over the fallback', async () => {
    user.apiKeys.openai = OWN_O;
    registerProviders({ openai: 'sk-openai-fallback-000000001' });
    expect(await keyUsed('openai', [OWN_O, 'sk-openai-fallback-000000001'])).toBe(OWN_O);
  });

  it('a cleared own key stops being used at once: back to the fallback key', async () => {
    registerProviders({ anthropic: FALLBACK_A });
    user.apiKeys.anthropic = OWN_A;
    refreshProviders();
    expect(await keyUsed('anthropic', [FALLBACK_A, OWN_A])).toBe(OWN_A);
    user.apiKeys.anthropic = null;
    refreshProviders();
    expect(await keyUsed('anthropic', [FALLBACK_A, OWN_A])).toBe(FALLBACK_A);
  });

  it('a cleared own key without a fallback leaves the adapter unconfigured', async () => {
    registerProviders({});
    user.apiKeys.openai = OWN_O;
    refreshProviders();
    expect(providerRegistry.available().map((p) => p.id)).toEqual(['openai']);
    user.apiKeys.openai = '';
    refreshProviders();
    expect(providerRegistry.available()).toEqual([]);
    expect(await keyUsed('openai', [OWN_O])).toBe('not configured');
  });

  it('a refresh that changes nothing keeps a configured adapter configured', () => {
    registerProviders({});
    user.apiKeys.anthropic = OWN_A;
    refreshProviders();
    refreshProviders();
    expect(providerRegistry.available().map((p) => p.id)).toEqual(['anthropic']);
  });

  it('registerProviders creates both adapters anew', () => {
    registerProviders({});
    const before = providerRegistry.get('openai');
    registerProviders({});
    expect(providerRegistry.get('openai')).not.toBe(before);
  });
});
