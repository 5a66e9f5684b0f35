// Which adapter and model serve each AI call, and which keys the adapters hold.
import { useSettingsStore } from '../settings/useSettingsStore';
import { AnthropicProvider } from './anthropicProvider';
import { FALLBACK_PROVIDER_KEYS, providerBaseURL } from './buildSettings';
import { SLOT_DEFAULT_PROVIDERS, type AgentSlotName } from './modelCatalog';
import { OpenAIProvider } from './openaiProvider';
import { useProjectSettingsStore, type ProjectSettings } from './projectSettings';
import { ProviderRegistry, providerRegistry } from './providerRegistry';
import { useRuntimeOverridesStore } from './runtimeOverrides';
import { PROVIDER_IDS, type ProviderAdapter, type ProviderId, type ProviderMessage, type RoutingEntry } from './types';

/** What routing needs of the user's settings store: the same field names, read as plain values. */
export interface UserAiSettings {
  apiKeys: { anthropic: string | null; openai: string | null };
  models: { anthropic: string; openai: string };
  agentRouting: Partial<Record<string, RoutingEntry>>;
}

export type RuntimeOverrides = Partial<Record<string, RoutingEntry | null>>;

export interface RoutingInputs {
  runtimeOverrides: RuntimeOverrides;
  project: ProjectSettings;
  user: UserAiSettings;
}

/** Where a slot's choice came from: a per-run override, project or user routing, or the defaults. */
export type SlotSource = 'run' | 'saved' | 'default';

export interface SlotResolution {
  slot: string;
  provider: ProviderId;
  model: string;
  source: SlotSource;
  providerInstance: ProviderAdapter;
}

let readUser: () => UserAiSettings = () => useSettingsStore.getState();
let readOverrides: () => RuntimeOverrides = () => ({});

/**
 * The Composer store (and, in tests, a stand-in settings store) plug in here; every source is
 * read afresh on each resolution, so a change takes effect with the next call.
 */
export function connectRoutingSources(sources: {
  user?: () => UserAiSettings;
  runtimeOverrides?: () => RuntimeOverrides;
}) {
  if (sources.user) readUser = sources.user;
  if (sources.runtimeOverrides) readOverrides = sources.runtimeOverrides;
}

export function currentRoutingInputs(): RoutingInputs {
  // A running flow's pins (the chat's chain) sit over the Composer's per-run choices: the Composer
  // empties its own map whenever it opens or closes, which must not drop a pin the chain announced.
  const pins = useRuntimeOverridesStore.getState().runtimeOverrides;
  return {
    runtimeOverrides: { ...readOverrides(), ...pins },
    project: useProjectSettingsStore.getState().settings,
    user: readUser(),
  };
}

export function defaultModelFor(provider: ProviderId, inputs: Pick<RoutingInputs, 'project' | 'user'>): string {
  return inputs.project.models?.[provider] || inputs.user.models[provider];
}

export const defaultModels: Readonly<Record<ProviderId, string>> = Object.freeze({
  get anthropic() {
    return defaultModelFor('anthropic', currentRoutingInputs());
  },
  get openai() {
    return defaultModelFor('openai', currentRoutingInputs());
  },
});

const usableEntry = (e: RoutingEntry | null | undefined): e is RoutingEntry => !!e && !!e.provider && !!e.model;

const isConfigured = (registry: ProviderRegistry, id: ProviderId) =>
  registry.has(id) && registry.get(id).isConfigured();

export function resolveAgentSlotWith(
  slot: AgentSlotName | string,
  inputs: RoutingInputs,
  registry: ProviderRegistry = providerRegistry,
): SlotResolution {
  const entries = [inputs.runtimeOverrides[slot], inputs.project.agentRouting?.[slot], inputs.user.agentRouting[slot]];
  const at = entries.findIndex(usableEntry);
  const pinned = at >= 0 ? (entries[at] as RoutingEntry) : undefined;
  let provider: ProviderId;
  let model: string;
  if (pinned) {
    ({ provider, model } = pinned);
  } else {
    provider = SLOT_DEFAULT_PROVIDERS[slot as AgentSlotName] ?? 'anthropic';
    // With only the other vendor's key, an unpinned slot uses that vendor rather than failing.
    if (!isConfigured(registry, provider)) {
      const configured = registry.available()[0];
      if (configured) provider = configured.id;
    }
    model = defaultModelFor(provider, inputs);
  }
  const source: SlotSource = at === 0 ? 'run' : at > 0 ? 'saved' : 'default';
  return { slot, provider, model, source, providerInstance: registry.get(provider) };
}

export function resolveAgentSlot(slot: AgentSlotName | string): SlotResolution {
  return resolveAgentSlotWith(slot, currentRoutingInputs());
}

const PLANNING = [
  /\b(plan|design|architect|why|review|critique|explain|tradeoff)\b/i,
  /\b(should i|what's the best way)\b/i,
];
const IMPLEMENTATION = [
  /\b(write|implement|fix|add|refactor|generate|create|update|build|patch|edit)\b/i,
  /\b(make this|change this|rename)\b/i,
];
const LONG_CONTEXT_CHARS = 200000;

export type RouteReason = 'long context' | 'planning intent' | 'implementation intent' | 'default' | 'fallback';

export function autoRouteProvider(
  registry: ProviderRegistry,
  messages: ProviderMessage[],
  defaultProvider: ProviderId = 'anthropic',
): { provider: ProviderId; reason: RouteReason } {
  // Only providers with a key compete: with a single key every message goes to that vendor.
  const can = (id: ProviderId) => isConfigured(registry, id);
  let probe = '';
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i].role === 'user') {
      probe = messages[i].content;
      break;
    }
  }
  const total = messages.reduce((n, m) => n + m.content.length, 0);
  if (total > LONG_CONTEXT_CHARS && can('anthropic')) return { provider: 'anthropic', reason: 'long context' };
  if (PLANNING.some((p) => p.test(probe)) && can('anthropic'))
    return { provider: 'anthropic', reason: 'planning intent' };
  if (IMPLEMENTATION.some((p) => p.test(probe)) && can('openai'))
    return { provider: 'openai', reason: 'implementation intent' };
  if (can(defaultProvider)) return { provider: defaultProvider, reason: 'default' };
  const first = registry.available()[0];
  if (!first) throw new Error('no AI providers are configured');
  return { provider: first.id, reason: 'fallback' };
}

export function routeChatProvider(
  registry: ProviderRegistry,
  mode: 'auto' | ProviderId,
  messages: ProviderMessage[],
): { provider: ProviderAdapter; reason: RouteReason | 'user-selected' } {
  if (mode === 'auto') {
    const { provider, reason } = autoRouteProvider(registry, messages);
    return { provider: registry.get(provider), reason };
  }
  return { provider: registry.get(mode), reason: 'user-selected' };
}

const MIN_OWN_KEY_LENGTH = 20;

export function ownKeyFrom(apiKeys: UserAiSettings['apiKeys'], provider: ProviderId): string | undefined {
  const key = apiKeys[provider];
  return typeof key === 'string' && key.length >= MIN_OWN_KEY_LENGTH ? key : undefined;
}

export function resolveKeySource(provider: ProviderId): string | undefined {
  return ownKeyFrom(readUser().apiKeys, provider);
}

type Keys = Partial<Record<ProviderId, string>>;

// The keys the current adapters were created with, and the own keys applied to them since.
let createdWith: Keys = {};
let ownKeyApplied: Keys = {};

function createAdapter(id: ProviderId, key: string | undefined): ProviderAdapter {
  const options = { baseURL: providerBaseURL(id) };
  return id === 'anthropic'
    ? new AnthropicProvider(key || undefined, options)
    : new OpenAIProvider(key || undefined, options);
}

export function registerProviders(keys: Keys = FALLBACK_PROVIDER_KEYS): void {
  createdWith = { ...keys };
  ownKeyApplied = {};
  for (const id of PROVIDER_IDS) providerRegistry.register(createAdapter(id, keys[id]));
  refreshProviders();
}

export function refreshProviders(): void {
  for (const id of PROVIDER_IDS) {
    const own = resolveKeySource(id);
    if (own) {
      providerRegistry.get(id).setApiKey(own);
      ownKeyApplied[id] = own;
    } else if (ownKeyApplied[id]) {
      // A cleared key must stop being used at once, so the adapter goes back to what it was born with.
      providerRegistry.register(createAdapter(id, createdWith[id]));
      delete ownKeyApplied[id];
    }
    providerRegistry.get(id).setBaseURL(providerBaseURL(id));
  }
}
