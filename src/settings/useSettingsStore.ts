import { create } from 'zustand';
import type { ProviderId, RoutingEntry } from '../ai/types';
import { CATALOG_DEFAULT_MODELS } from '../ai/modelCatalog';

export const APP_VERSION = '0.12.33';
export const APP_VERSION_LABEL = `v${APP_VERSION} beta`;

export type ThemeMode = 'dark' | 'light' | 'system' | (string & {});

export interface ApiKeys {
  anthropic: string | null;
  openai: string | null;
}

export type Models = Record<ProviderId, string>;

// The provider catalogue's defaults; an empty model always falls back to these.
export const DEFAULT_MODELS: Readonly<Models> = CATALOG_DEFAULT_MODELS;

export interface SettingsValues {
  theme: ThemeMode;
  apiKeys: ApiKeys;
  models: Models;
  agentRouting: Record<string, RoutingEntry>;
  agentNicknames: Record<string, string>;
  onboardingComplete: boolean;
  tourCompleted: boolean;
  onboardedWorkspaces: string[];
  tourPromptedWorkspaces: string[];
  /** Whole days of checkpoints to keep; null keeps them all. */
  checkpointRetentionDays: number | null;
}

export interface HydrateInput {
  theme: ThemeMode;
  apiKeys: ApiKeys;
  models?: Partial<Record<ProviderId, string | null>> | null;
  agentRouting?: Record<string, RoutingEntry> | null;
  agentNicknames?: Record<string, string> | null;
  onboardingComplete: boolean;
  tourCompleted: boolean;
  onboardedWorkspaces: string[];
  tourPromptedWorkspaces?: string[] | null;
  checkpointRetentionDays?: number | null;
}

export interface SettingsState extends SettingsValues {
  hydrated: boolean;
  hydrate: (input: HydrateInput) => void;
  setTheme: (theme: ThemeMode) => void;
  setApiKeys: (keys: Partial<ApiKeys>) => void;
  setModel: (provider: ProviderId, model: string | null) => void;
  setAgentRouting: (slot: string, entry: RoutingEntry | null) => void;
  setAgentNickname: (slot: string, name: string) => void;
  setOnboardingComplete: (done: boolean) => void;
  setTourCompleted: (done: boolean) => void;
  setCheckpointRetentionDays: (days: number | null) => void;
  markWorkspaceOnboarded: (root: string) => void;
  isWorkspaceOnboarded: (root: string) => boolean;
  markTourPrompted: (root: string) => void;
  hasTourBeenPrompted: (root: string) => boolean;
}

const isWholeDays = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

const modelOr = (model: unknown, provider: ProviderId) =>
  typeof model === 'string' && model !== '' ? model : DEFAULT_MODELS[provider];

const unique = (roots: readonly string[] | null | undefined) => [...new Set(roots ?? [])];

function withoutKey<T>(obj: Record<string, T>, key: string): Record<string, T> {
  const { [key]: _, ...rest } = obj;
  return rest;
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  theme: 'dark',
  apiKeys: { anthropic: null, openai: null },
  models: { ...DEFAULT_MODELS },
  agentRouting: {},
  agentNicknames: {},
  hydrated: false,
  onboardingComplete: false,
  tourCompleted: false,
  onboardedWorkspaces: [],
  tourPromptedWorkspaces: [],
  checkpointRetentionDays: null,

  hydrate: (input) =>
    set({
      theme: input.theme,
      apiKeys: input.apiKeys,
      models: {
        anthropic: modelOr(input.models?.anthropic, 'anthropic'),
        openai: modelOr(input.models?.openai, 'openai'),
      },
      agentRouting: input.agentRouting ?? {},
      agentNicknames: input.agentNicknames ?? {},
      onboardingComplete: input.onboardingComplete,
      tourCompleted: input.tourCompleted,
      onboardedWorkspaces: unique(input.onboardedWorkspaces),
      tourPromptedWorkspaces: unique(input.tourPromptedWorkspaces),
      checkpointRetentionDays: isWholeDays(input.checkpointRetentionDays) ? input.checkpointRetentionDays : null,
      hydrated: true,
    }),
  setTheme: (theme) => set({ theme }),
  setApiKeys: (keys) => set((s) => ({ apiKeys: { ...s.apiKeys, ...keys } })),
  setModel: (provider, model) => set((s) => ({ models: { ...s.models, [provider]: modelOr(model, provider) } })),
  setAgentRouting: (slot, entry) =>
    set((s) => ({
      agentRouting: entry ? { ...s.agentRouting, [slot]: entry } : withoutKey(s.agentRouting, slot),
    })),
  setAgentNickname: (slot, name) =>
    set((s) => {
      const trimmed = name.trim();
      return {
        agentNicknames: trimmed ? { ...s.agentNicknames, [slot]: trimmed } : withoutKey(s.agentNicknames, slot),
      };
    }),
  setOnboardingComplete: (done) => set({ onboardingComplete: done }),
  setTourCompleted: (done) => set({ tourCompleted: done }),
  setCheckpointRetentionDays: (days) => {
    // The host takes a whole count of days; anything else would be refused there.
    if (days === null || isWholeDays(days)) set({ checkpointRetentionDays: days });
  },
  markWorkspaceOnboarded: (root) => {
    if (!get().onboardedWorkspaces.includes(root))
      set((s) => ({ onboardedWorkspaces: [...s.onboardedWorkspaces, root] }));
  },
  isWorkspaceOnboarded: (root) => get().onboardedWorkspaces.includes(root),
  markTourPrompted: (root) => {
    if (!get().tourPromptedWorkspaces.includes(root))
      set((s) => ({ tourPromptedWorkspaces: [...s.tourPromptedWorkspaces, root] }));
  },
  hasTourBeenPrompted: (root) => get().tourPromptedWorkspaces.includes(root),
}));

const TELEMETRY_KEY = 'velmar.telemetry.enabled';

export function isTelemetryEnabled(): boolean {
  try {
    return localStorage.getItem(TELEMETRY_KEY) !== 'false';
  } catch {
    return true;
  }
}

export function setTelemetryEnabled(enabled: boolean): void {
  try {
    localStorage.setItem(TELEMETRY_KEY, enabled ? 'true' : 'false');
  } catch {
    // A full or blocked storage only loses the preference.
  }
}
