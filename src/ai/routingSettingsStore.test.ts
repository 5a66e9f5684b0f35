// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { useSettingsStore } from '../settings/useSettingsStore';
import { providerRegistry } from './providerRegistry';
import { defaultModels, refreshProviders, registerProviders, resolveAgentSlot, resolveKeySource } from './routing';

describe('routing without any connected source', () => {
  it('reads keys, models and pins from the settings store', () => {
    registerProviders({});
    expect(resolveKeySource('openai')).toBeUndefined();
    useSettingsStore.setState({
      apiKeys: { anthropic: null, openai: 'sk-own-openai-key-0000000002' },
      models: { anthropic: 'claude-3-5-haiku-20241022', openai: 'gpt-4.1' },
      agentRouting: { qa: { provider: 'openai', model: 'o3' } },
    });
    expect(resolveKeySource('openai')).toBe('sk-own-openai-key-0000000002');
    refreshProviders();
    expect(providerRegistry.available().map((p) => p.id)).toEqual(['openai']);
    expect(defaultModels.openai).toBe('gpt-4.1');
    expect(resolveAgentSlot('qa')).toMatchObject({ provider: 'openai', model: 'o3' });
    // Only OpenAI has a key, so the unpinned planner moves there.
    expect(resolveAgentSlot('planner')).toMatchObject({ provider: 'openai', model: 'gpt-4.1' });
  });
});
