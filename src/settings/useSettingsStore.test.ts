import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  APP_VERSION_LABEL,
  isTelemetryEnabled,
  setTelemetryEnabled,
  useSettingsStore,
  type HydrateInput,
} from './useSettingsStore';

const initial = useSettingsStore.getState();
beforeEach(() => {
  useSettingsStore.setState(initial, true);
  localStorage.clear();
});
const st = () => useSettingsStore.getState();

const base: HydrateInput = {
  theme: 'light',
  apiKeys: { anthropic: 'sk-ant', openai: null },
  models: { anthropic: 'claude-x', openai: 'gpt-4.1' },
  agentRouting: { reviewer: { provider: 'openai', model: 'gpt-4o' } },
  agentNicknames: { planner: 'Ada' },
  onboardingComplete: true,
  tourCompleted: false,
  onboardedWorkspaces: ['/a'],
  tourPromptedWorkspaces: ['/b'],
  checkpointRetentionDays: 7,
};

describe('initial state', () => {
  it('starts dark, keyless, with the catalogue models and not hydrated', () => {
    expect(st()).toMatchObject({
      theme: 'dark',
      apiKeys: { anthropic: null, openai: null },
      models: { anthropic: 'claude-opus-4-20250514', openai: 'gpt-4o' },
      agentRouting: {},
      agentNicknames: {},
      hydrated: false,
      onboardingComplete: false,
      tourCompleted: false,
      onboardedWorkspaces: [],
      tourPromptedWorkspaces: [],
      checkpointRetentionDays: null,
    });
    expect(APP_VERSION_LABEL).toBe('v0.12.33 beta');
  });
});

describe('hydrate', () => {
  it.each<[string, Partial<HydrateInput>, Record<string, unknown>]>([
    ['takes every field', {}, { ...base, hydrated: true }],
    [
      'empty or missing models fall back per provider',
      { models: { anthropic: '', openai: 'gpt-4.1' } },
      { models: { anthropic: 'claude-opus-4-20250514', openai: 'gpt-4.1' } },
    ],
    ['missing models', { models: undefined }, { models: { anthropic: 'claude-opus-4-20250514', openai: 'gpt-4o' } }],
    [
      'null model',
      { models: { anthropic: null, openai: null } },
      { models: { anthropic: 'claude-opus-4-20250514', openai: 'gpt-4o' } },
    ],
    [
      'missing routing, nicknames and prompted list become empty',
      { agentRouting: undefined, agentNicknames: undefined, tourPromptedWorkspaces: undefined },
      { agentRouting: {}, agentNicknames: {}, tourPromptedWorkspaces: [] },
    ],
    [
      'duplicate roots are dropped, order kept',
      { onboardedWorkspaces: ['/a', '/b', '/a'], tourPromptedWorkspaces: ['/c', '/c'] },
      { onboardedWorkspaces: ['/a', '/b'], tourPromptedWorkspaces: ['/c'] },
    ],
    ['missing retention is unlimited', { checkpointRetentionDays: undefined }, { checkpointRetentionDays: null }],
    ['fractional retention is unlimited', { checkpointRetentionDays: 2.5 }, { checkpointRetentionDays: null }],
    ['negative retention is unlimited', { checkpointRetentionDays: -1 }, { checkpointRetentionDays: null }],
  ])('%s', (_, change, expected) => {
    st().hydrate({ ...base, ...change });
    expect(st()).toMatchObject(expected);
    expect(st().hydrated).toBe(true);
  });
});

describe('setters', () => {
  it.each<[string, () => void, Record<string, unknown>]>([
    ['setTheme', () => st().setTheme('light'), { theme: 'light' }],
    [
      'setModel with an empty id uses the default',
      () => st().setModel('openai', ''),
      { models: { anthropic: 'claude-opus-4-20250514', openai: 'gpt-4o' } },
    ],
    [
      'setModel with null uses the default',
      () => (st().setModel('anthropic', 'a'), st().setModel('anthropic', null)),
      { models: { anthropic: 'claude-opus-4-20250514', openai: 'gpt-4o' } },
    ],
    [
      'setModel',
      () => st().setModel('openai', 'gpt-4.1'),
      { models: { anthropic: 'claude-opus-4-20250514', openai: 'gpt-4.1' } },
    ],
    [
      'setApiKeys merges',
      () => (st().setApiKeys({ anthropic: 'a', openai: 'o' }), st().setApiKeys({ openai: null })),
      { apiKeys: { anthropic: 'a', openai: null } },
    ],
    ['setAgentNickname trims', () => st().setAgentNickname('qa', '  Quinn  '), { agentNicknames: { qa: 'Quinn' } }],
    [
      'setAgentNickname with spaces only removes',
      () => (st().setAgentNickname('qa', 'Q'), st().setAgentNickname('qa', '   ')),
      { agentNicknames: {} },
    ],
    [
      'setAgentRouting pins',
      () => st().setAgentRouting('qa', { provider: 'openai', model: 'm' }),
      { agentRouting: { qa: { provider: 'openai', model: 'm' } } },
    ],
    [
      'setAgentRouting null unpins',
      () => (st().setAgentRouting('qa', { provider: 'openai', model: 'm' }), st().setAgentRouting('qa', null)),
      { agentRouting: {} },
    ],
    ['setOnboardingComplete', () => st().setOnboardingComplete(true), { onboardingComplete: true }],
    ['setTourCompleted', () => st().setTourCompleted(true), { tourCompleted: true }],
    ['setCheckpointRetentionDays', () => st().setCheckpointRetentionDays(30), { checkpointRetentionDays: 30 }],
    [
      'setCheckpointRetentionDays null',
      () => (st().setCheckpointRetentionDays(3), st().setCheckpointRetentionDays(null)),
      { checkpointRetentionDays: null },
    ],
    [
      'setCheckpointRetentionDays ignores a fraction',
      () => (st().setCheckpointRetentionDays(3), st().setCheckpointRetentionDays(1.5)),
      { checkpointRetentionDays: 3 },
    ],
    ['markWorkspaceOnboarded', () => st().markWorkspaceOnboarded('/w'), { onboardedWorkspaces: ['/w'] }],
    ['markTourPrompted', () => st().markTourPrompted('/w'), { tourPromptedWorkspaces: ['/w'] }],
  ])('%s', (_, run, expected) => {
    run();
    expect(st()).toMatchObject(expected);
  });

  it('an unpin of a slot without a pin keeps the same keys', () => {
    st().setAgentRouting('planner', { provider: 'anthropic', model: 'x' });
    st().setAgentRouting('qa', null);
    expect(Object.keys(st().agentRouting)).toStrictEqual(['planner']);
  });

  it('setters replace what they change, so subscribers see new values', () => {
    const before = st();
    st().setApiKeys({ openai: 'k' });
    st().setAgentNickname('qa', 'Q');
    st().markTourPrompted('/w');
    expect(st().apiKeys).not.toBe(before.apiKeys);
    expect(st().agentNicknames).not.toBe(before.agentNicknames);
    expect(st().tourPromptedWorkspaces).not.toBe(before.tourPromptedWorkspaces);
  });

  it.each([
    ['markWorkspaceOnboarded', 'onboardedWorkspaces', 'isWorkspaceOnboarded'],
    ['markTourPrompted', 'tourPromptedWorkspaces', 'hasTourBeenPrompted'],
  ] as const)('%s twice keeps one entry and the same array', (mark, field, has) => {
    st()[mark]('/w');
    const first = st()[field];
    st()[mark]('/w');
    expect(st()[field]).toBe(first);
    expect(st()[field]).toStrictEqual(['/w']);
    expect(st()[has]('/w')).toBe(true);
    expect(st()[has]('/w/')).toBe(false);
  });
});

describe('crash-report switch', () => {
  it.each<[string | null, boolean]>([
    [null, true],
    ['false', false],
    ['true', true],
    ['0', true],
    ['FALSE', true],
  ])('stored %j reads %s', (stored, enabled) => {
    if (stored !== null) localStorage.setItem('velmar.telemetry.enabled', stored);
    expect(isTelemetryEnabled()).toBe(enabled);
  });

  it('writes true or false and survives storage errors', () => {
    setTelemetryEnabled(false);
    expect(localStorage.getItem('velmar.telemetry.enabled')).toBe('false');
    setTelemetryEnabled(true);
    expect(localStorage.getItem('velmar.telemetry.enabled')).toBe('true');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    expect(isTelemetryEnabled()).toBe(true);
    expect(() => setTelemetryEnabled(false)).not.toThrow();
  });
});
