// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { AnthropicProvider } from './anthropicProvider';
import { CATALOG_DEFAULT_MODELS } from './modelCatalog';
import { useProjectSettingsStore } from './projectSettings';
import { ProviderRegistry, providerRegistry } from './providerRegistry';
import {
  autoRouteProvider,
  connectRoutingSources,
  defaultModels,
  resolveAgentSlot,
  resolveAgentSlotWith,
  routeChatProvider,
  type RoutingInputs,
  type RuntimeOverrides,
  type UserAiSettings,
} from './routing';
import { OpenAIProvider } from './openaiProvider';
import { useRuntimeOverridesStore } from './runtimeOverrides';
import { KEY_A, KEY_O } from './testing';
import type { ProviderId, ProviderMessage } from './types';

let user: UserAiSettings;
let overrides: RuntimeOverrides;

beforeEach(() => {
  user = { apiKeys: { anthropic: null, openai: null }, models: { ...CATALOG_DEFAULT_MODELS }, agentRouting: {} };
  overrides = {};
  connectRoutingSources({ user: () => user, runtimeOverrides: () => overrides });
  useProjectSettingsStore.getState().clear();
});

const registryWith = (keys: Partial<Record<ProviderId, string>>) =>
  new ProviderRegistry().register(new AnthropicProvider(keys.anthropic)).register(new OpenAIProvider(keys.openai));
const both = () => registryWith({ anthropic: KEY_A, openai: KEY_O });

describe('defaultModels', () => {
  it('follows the user settings, and a project entry changes only its own provider', () => {
    expect({ ...defaultModels }).toEqual({ anthropic: 'claude-opus-4-20250514', openai: 'gpt-4o' });
    useProjectSettingsStore.getState().setSettings({ version: 1, models: { openai: 'gpt-4.1' } });
    expect(defaultModels.anthropic).toBe('claude-opus-4-20250514');
    expect(defaultModels.openai).toBe('gpt-4.1');
    user.models = { anthropic: 'claude-3-5-haiku-20241022', openai: 'o3' };
    expect([defaultModels.anthropic, defaultModels.openai]).toEqual(['claude-3-5-haiku-20241022', 'gpt-4.1']);
    expect((defaultModels as Record<string, unknown>).mistral).toBeUndefined();
  });
});

describe('resolveAgentSlotWith', () => {
  const base = (): RoutingInputs => ({
    runtimeOverrides: {},
    project: { version: 1 },
    user: {
      apiKeys: { anthropic: null, openai: null },
      models: { anthropic: 'claude-opus-4-20250514', openai: 'gpt-4o' },
      agentRouting: {},
    },
  });
  const cases: { name: string; slot: string; edit: (i: RoutingInputs) => void; expected: [ProviderId, string] }[] = [
    {
      name: 'an unpinned slot takes its default provider and model',
      slot: 'implementer',
      edit: () => {},
      expected: ['openai', 'gpt-4o'],
    },
    {
      name: 'planner defaults to anthropic',
      slot: 'planner',
      edit: () => {},
      expected: ['anthropic', 'claude-opus-4-20250514'],
    },
    {
      name: 'a project default model serves an unpinned slot',
      slot: 'qa',
      edit: (i) => (i.project = { version: 1, models: { anthropic: 'claude-3-7-sonnet-20250219' } }),
      expected: ['anthropic', 'claude-3-7-sonnet-20250219'],
    },
    {
      name: 'the user pin',
      slot: 'reviewer',
      edit: (i) => (i.user.agentRouting.reviewer = { provider: 'openai', model: 'o3' }),
      expected: ['openai', 'o3'],
    },
    {
      name: 'the project pin beats the user pin',
      slot: 'reviewer',
      edit: (i) => {
        i.user.agentRouting.reviewer = { provider: 'openai', model: 'o3' };
        i.project = {
          version: 1,
          agentRouting: { reviewer: { provider: 'anthropic', model: 'claude-3-5-haiku-20241022' } },
        };
      },
      expected: ['anthropic', 'claude-3-5-haiku-20241022'],
    },
    {
      name: 'the Composer override beats both',
      slot: 'reviewer',
      edit: (i) => {
        i.user.agentRouting.reviewer = { provider: 'openai', model: 'o3' };
        i.project = {
          version: 1,
          agentRouting: { reviewer: { provider: 'anthropic', model: 'claude-3-5-haiku-20241022' } },
        };
        i.runtimeOverrides.reviewer = { provider: 'openai', model: 'gpt-4.1' };
      },
      expected: ['openai', 'gpt-4.1'],
    },
    {
      name: 'an entry with an empty model is skipped',
      slot: 'reviewer',
      edit: (i) => {
        i.user.agentRouting.reviewer = { provider: 'openai', model: 'o3' };
        i.runtimeOverrides.reviewer = { provider: 'anthropic', model: '' };
      },
      expected: ['openai', 'o3'],
    },
    {
      name: 'a removed (null) override is skipped',
      slot: 'implementer',
      edit: (i) => (i.runtimeOverrides.implementer = null),
      expected: ['openai', 'gpt-4o'],
    },
    {
      name: 'a pin on another slot does not apply',
      slot: 'security',
      edit: (i) => (i.user.agentRouting.qa = { provider: 'openai', model: 'o3' }),
      expected: ['anthropic', 'claude-opus-4-20250514'],
    },
  ];
  it.each(cases)('$name', ({ slot, edit, expected }) => {
    const inputs = base();
    edit(inputs);
    const registry = both();
    const r = resolveAgentSlotWith(slot, inputs, registry);
    expect([r.provider, r.model]).toEqual(expected);
    expect(r.slot).toBe(slot);
    expect(r.providerInstance).toBe(registry.get(expected[0]));
  });

  it.each([
    ['a per-run override', (i: RoutingInputs) => (i.runtimeOverrides.qa = { provider: 'openai', model: 'o3' }), 'run'],
    [
      'a project pin',
      (i: RoutingInputs) => (i.project = { version: 1, agentRouting: { qa: { provider: 'openai', model: 'o3' } } }),
      'saved',
    ],
    ['a user pin', (i: RoutingInputs) => (i.user.agentRouting.qa = { provider: 'openai', model: 'o3' }), 'saved'],
    [
      'an override without a model',
      (i: RoutingInputs) => (i.runtimeOverrides.qa = { provider: 'openai', model: '' }),
      'default',
    ],
    [
      'only a project default model',
      (i: RoutingInputs) => (i.project = { version: 1, models: { anthropic: 'claude-3-5-haiku-20241022' } }),
      'default',
    ],
  ] as const)('names where the choice came from: %s gives %s', (_, edit, source) => {
    const inputs = base();
    edit(inputs);
    expect(resolveAgentSlotWith('qa', inputs, both()).source).toBe(source);
  });

  it.each([
    ['implementer', 'anthropic', KEY_A, 'claude-opus-4-20250514'],
    ['planner', 'openai', KEY_O, 'gpt-4o'],
  ] as const)('an unpinned %s falls back to the only configured provider (%s)', (slot, only, key, model) => {
    const r = resolveAgentSlotWith(slot, base(), registryWith({ [only]: key }));
    expect([r.provider, r.model]).toEqual([only, model]);
  });

  it('with no key at all the default provider stays (and will say it is not configured)', () => {
    expect(resolveAgentSlotWith('implementer', base(), registryWith({})).provider).toBe('openai');
  });

  it('a pin is kept even when its provider has no key', () => {
    const inputs = base();
    inputs.user.agentRouting.planner = { provider: 'openai', model: 'o3' };
    expect(resolveAgentSlotWith('planner', inputs, registryWith({ anthropic: KEY_A })).provider).toBe('openai');
  });

  it('a provider that is not registered fails with its id', () => {
    const inputs = base();
    inputs.runtimeOverrides.qa = { provider: 'openai', model: 'gpt-4o' };
    const onlyAnthropic = new ProviderRegistry().register(new AnthropicProvider(KEY_A));
    expect(() => resolveAgentSlotWith('qa', inputs, onlyAnthropic)).toThrow('provider not registered: openai');
  });

  it('resolveAgentSlot reads the connected stores afresh on every call', () => {
    providerRegistry.register(new AnthropicProvider(KEY_A)).register(new OpenAIProvider(KEY_O));
    expect(resolveAgentSlot('reviewer').provider).toBe('anthropic');
    user.agentRouting = { reviewer: { provider: 'openai', model: 'gpt-4o-mini' } };
    expect(resolveAgentSlot('reviewer').model).toBe('gpt-4o-mini');
    useProjectSettingsStore
      .getState()
      .setSettings({ version: 1, agentRouting: { reviewer: { provider: 'openai', model: 'o4-mini' } } });
    expect(resolveAgentSlot('reviewer').model).toBe('o4-mini');
    overrides = { reviewer: { provider: 'anthropic', model: 'claude-3-7-sonnet-20250219' } };
    expect(resolveAgentSlot('reviewer')).toMatchObject({ provider: 'anthropic', model: 'claude-3-7-sonnet-20250219' });
  });

  it("a flow's pin outranks the connected per-run choices and survives their reset, until the flow lifts it", () => {
    providerRegistry.register(new AnthropicProvider(KEY_A)).register(new OpenAIProvider(KEY_O));
    overrides = {
      implementer: { provider: 'anthropic', model: 'claude-3-7-sonnet-20250219' },
      qa: { provider: 'openai', model: 'o3' },
    };
    const pins = useRuntimeOverridesStore.getState();
    pins.setRuntimeOverride('implementer', { provider: 'openai', model: 'gpt-4.1' });
    try {
      expect(resolveAgentSlot('implementer')).toMatchObject({ provider: 'openai', model: 'gpt-4.1', source: 'run' });
      expect(resolveAgentSlot('qa').model).toBe('o3');
      overrides = {};
      expect(resolveAgentSlot('implementer').model).toBe('gpt-4.1');
    } finally {
      pins.setRuntimeOverride('implementer', null);
    }
    overrides = { implementer: { provider: 'anthropic', model: 'claude-3-7-sonnet-20250219' } };
    expect(resolveAgentSlot('implementer').model).toBe('claude-3-7-sonnet-20250219');
  });
});

describe('autoRouteProvider', () => {
  const msgs = (...contents: string[]): ProviderMessage[] => contents.map((content) => ({ role: 'user', content }));
  const cases: { text: string; expected: [ProviderId, string] }[] = [
    { text: 'why does this crash?', expected: ['anthropic', 'planning intent'] },
    { text: 'WHY', expected: ['anthropic', 'planning intent'] },
    { text: 'Should I use a queue here', expected: ['anthropic', 'planning intent'] },
    { text: "what's the best way to cache", expected: ['anthropic', 'planning intent'] },
    { text: 'please fix the login bug', expected: ['openai', 'implementation intent'] },
    { text: 'Make this faster', expected: ['openai', 'implementation intent'] },
    { text: 'rename foo to bar', expected: ['openai', 'implementation intent'] },
    { text: 'explain and then fix it', expected: ['anthropic', 'planning intent'] },
    { text: 'hello there', expected: ['anthropic', 'default'] },
    { text: 'the fixture is broken', expected: ['anthropic', 'default'] },
    { text: 'planning', expected: ['anthropic', 'default'] },
    { text: '', expected: ['anthropic', 'default'] },
  ];
  it.each(cases)('"$text" with both keys → $expected', ({ text, expected }) => {
    const { provider, reason } = autoRouteProvider(both(), msgs(text));
    expect([provider, reason]).toEqual(expected);
  });

  it('only the last user message is probed', () => {
    const messages: ProviderMessage[] = [
      { role: 'user', content: 'fix it' },
      { role: 'assistant', content: 'why not' },
      { role: 'user', content: 'thanks' },
      { role: 'assistant', content: 'plan' },
    ];
    expect(autoRouteProvider(both(), messages)).toEqual({ provider: 'anthropic', reason: 'default' });
  });

  it('more than 200000 characters in all goes to anthropic whatever the last message says', () => {
    const long = [
      { role: 'assistant' as const, content: 'x'.repeat(199994) },
      { role: 'user' as const, content: 'fix it' },
    ];
    expect(autoRouteProvider(both(), long)).toEqual({ provider: 'openai', reason: 'implementation intent' }); // 200000
    long[0].content += 'y';
    expect(autoRouteProvider(both(), long)).toEqual({ provider: 'anthropic', reason: 'long context' }); // 200001
  });

  const single: {
    name: string;
    keys: Partial<Record<ProviderId, string>>;
    text: string;
    expected: [ProviderId, string];
  }[] = [
    { name: 'only OpenAI, planning text', keys: { openai: KEY_O }, text: 'why?', expected: ['openai', 'fallback'] },
    { name: 'only OpenAI, greeting', keys: { openai: KEY_O }, text: 'hi', expected: ['openai', 'fallback'] },
    {
      name: 'only OpenAI, implementation text',
      keys: { openai: KEY_O },
      text: 'fix it',
      expected: ['openai', 'implementation intent'],
    },
    {
      name: 'only Anthropic, implementation text',
      keys: { anthropic: KEY_A },
      text: 'fix it',
      expected: ['anthropic', 'default'],
    },
  ];
  it.each(single)('$name → $expected', ({ keys, text, expected }) => {
    const { provider, reason } = autoRouteProvider(registryWith(keys), msgs(text));
    expect([provider, reason]).toEqual(expected);
  });

  it('the default provider can be chosen', () => {
    expect(autoRouteProvider(both(), msgs('hi'), 'openai')).toEqual({ provider: 'openai', reason: 'default' });
  });

  it('with no configured provider it fails', () => {
    expect(() => autoRouteProvider(registryWith({}), msgs('hi'))).toThrow('no AI providers are configured');
  });
});

describe('routeChatProvider', () => {
  it('auto answers the routed adapter; a provider mode answers that adapter as user-selected', () => {
    const r = both();
    expect(routeChatProvider(r, 'auto', [{ role: 'user', content: 'implement it' }])).toEqual({
      provider: r.get('openai'),
      reason: 'implementation intent',
    });
    expect(routeChatProvider(r, 'anthropic', [{ role: 'user', content: 'implement it' }])).toEqual({
      provider: r.get('anthropic'),
      reason: 'user-selected',
    });
  });
});
