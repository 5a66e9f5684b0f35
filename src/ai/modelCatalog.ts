import type { ProviderId } from './types';

export interface ModelInfo {
  id: string;
  label: string;
  description: string;
  speed: 'slow' | 'medium' | 'fast';
  supportsVision?: boolean;
}

export const ANTHROPIC_MODELS: readonly ModelInfo[] = [
  {
    id: 'claude-opus-4-20250514',
    label: 'Claude 4 Opus',
    description: 'Most capable. Best for complex multi-step plans. Slowest + priciest.',
    speed: 'slow',
    supportsVision: true,
  },
  {
    id: 'claude-3-7-sonnet-20250219',
    label: 'Claude 3.7 Sonnet',
    description: 'Balanced — Claude 4-quality reasoning at ~1/5 the per-token cost. Default-recommended.',
    speed: 'medium',
    supportsVision: true,
  },
  {
    id: 'claude-3-5-haiku-20241022',
    label: 'Claude 3.5 Haiku',
    description: 'Fastest. Great for quick chats and inline completions. Less reasoning depth.',
    speed: 'fast',
    supportsVision: true,
  },
];

export const OPENAI_MODELS: readonly ModelInfo[] = [
  {
    id: 'gpt-4o',
    label: 'GPT-4o',
    description: 'Default. Multimodal, good code generation, fast.',
    speed: 'medium',
    supportsVision: true,
  },
  {
    id: 'gpt-4.1',
    label: 'GPT-4.1',
    description: 'Better reasoning than GPT-4o for complex implementer tasks.',
    speed: 'medium',
    supportsVision: true,
  },
  {
    id: 'gpt-4o-mini',
    label: 'GPT-4o mini',
    description: 'Cheapest + fastest. Use for high-volume / simple completions.',
    speed: 'fast',
    supportsVision: true,
  },
  {
    id: 'o3',
    label: 'o3 (reasoning)',
    description: 'Best for hard logic problems. Slow — uses extended reasoning tokens.',
    speed: 'slow',
    supportsVision: false,
  },
  {
    id: 'o4-mini',
    label: 'o4 mini (reasoning)',
    description: 'Smaller reasoning model. Faster than o3, weaker on hardest problems.',
    speed: 'medium',
    supportsVision: true,
  },
];

export const MODEL_CATALOGS: Readonly<Record<ProviderId, readonly ModelInfo[]>> = {
  anthropic: ANTHROPIC_MODELS,
  openai: OPENAI_MODELS,
};

export const CATALOG_DEFAULT_MODELS: Readonly<Record<ProviderId, string>> = Object.freeze({
  anthropic: 'claude-opus-4-20250514',
  openai: 'gpt-4o',
});

export type AgentSlotName = 'planner' | 'implementer' | 'reviewer' | 'security' | 'qa';

export interface AgentSlot {
  slot: AgentSlotName;
  label: string;
  description: string;
  defaultProvider: ProviderId;
}

export const AGENT_SLOTS: readonly AgentSlot[] = [
  {
    slot: 'planner',
    label: 'Planner',
    description: 'Breaks the goal into ordered steps with file targets.',
    defaultProvider: 'anthropic',
  },
  {
    slot: 'implementer',
    label: 'Implementer',
    description: 'Writes the patch from the plan + current file contents.',
    defaultProvider: 'openai',
  },
  {
    slot: 'reviewer',
    label: 'Reviewer',
    description: 'Reads the patch against the plan; can demand changes.',
    defaultProvider: 'anthropic',
  },
  {
    slot: 'security',
    label: 'Security',
    description: 'Scans for secrets / injection / unsafe deserialization.',
    defaultProvider: 'anthropic',
  },
  {
    slot: 'qa',
    label: 'QA',
    description: 'Proposes test cases that exercise the patch.',
    defaultProvider: 'anthropic',
  },
];

export const SLOT_DEFAULT_PROVIDERS: Readonly<Record<AgentSlotName, ProviderId>> = Object.freeze(
  Object.fromEntries(AGENT_SLOTS.map((s) => [s.slot, s.defaultProvider])) as Record<AgentSlotName, ProviderId>,
);

export function findModel(id: string): ModelInfo | null {
  return ANTHROPIC_MODELS.find((m) => m.id === id) ?? OPENAI_MODELS.find((m) => m.id === id) ?? null;
}

export function visionModelFor(id: string, provider: ProviderId): string | null {
  if (findModel(id)?.supportsVision) return id;
  return MODEL_CATALOGS[provider].find((m) => m.supportsVision)?.id ?? null;
}
