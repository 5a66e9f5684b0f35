// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { AnthropicProvider } from './anthropicProvider';
import { OpenAIProvider } from './openaiProvider';
import { ProviderRegistry } from './providerRegistry';
import { KEY_A } from './testing';

describe('ProviderRegistry', () => {
  it('lists only configured adapters, while has() and get() see every registered one', () => {
    const r = new ProviderRegistry();
    const a = new AnthropicProvider();
    const o = new OpenAIProvider('sk-some-openai-key-0123456789');
    expect(r.register(a).register(o)).toBe(r);
    expect(r.available()).toEqual([o]);
    expect(r.has('anthropic')).toBe(true);
    expect(r.get('anthropic')).toBe(a);
    a.setApiKey(KEY_A);
    expect(r.available()).toEqual([a, o]);
  });

  it('a second adapter with the same id replaces the first and keeps its place', () => {
    const r = new ProviderRegistry();
    r.register(new AnthropicProvider(KEY_A)).register(new OpenAIProvider('sk-some-openai-key-0123456789'));
    const again = new AnthropicProvider(KEY_A);
    r.register(again);
    expect([...r.providers.keys()]).toEqual(['anthropic', 'openai']);
    expect(r.get('anthropic')).toBe(again);
  });

  it('get() of an unknown id throws with the id', () => {
    const r = new ProviderRegistry();
    expect(r.has('openai')).toBe(false);
    expect(() => r.get('openai')).toThrow('provider not registered: openai');
    expect(() => r.get('mistral')).toThrow('provider not registered: mistral');
  });
});
