// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { agentDisplayName } from '../ai/agentNames';
import { useSettingsStore } from '../settings/useSettingsStore';
import { AGENT_ROSTER } from './agentRoster';
import { useAgentsStore } from './useAgentsStore';

beforeEach(() => {
  useAgentsStore.setState({
    enabled: { planner: true, implementer: true, reviewer: false, security: false, qa: true },
    status: { planner: 'done', implementer: 'error', reviewer: 'skipped', security: 'streaming', qa: 'idle' },
  });
  useSettingsStore.setState({ agentNicknames: {} });
});

describe('agent roster and store', () => {
  it('lists the five members in order, with the reviewer under its long label', () => {
    expect(AGENT_ROSTER.map((a) => [a.id, a.label, a.provider, a.optional])).toEqual([
      ['planner', 'Planner', 'anthropic', false],
      ['implementer', 'Implementer', 'openai', false],
      ['reviewer', 'Correctness Reviewer', 'anthropic', true],
      ['security', 'Security', 'anthropic', true],
      ['qa', 'QA', 'anthropic', true],
    ]);
  });

  it.each([
    [{}, { planner: true, implementer: true, reviewer: true, security: true, qa: true }],
    [{ qa: false }, { planner: true, implementer: true, reviewer: true, security: true, qa: false }],
  ])('setEnabledAll(%j) starts from all enabled', (partial, expected) => {
    useAgentsStore.getState().setEnabledAll(partial);
    expect(useAgentsStore.getState().enabled).toEqual(expected);
  });

  it('sets one flag and one status, and resets every status to idle', () => {
    const s = useAgentsStore.getState();
    s.setEnabled('security', true);
    s.setStatus('qa', 'streaming');
    expect(useAgentsStore.getState().enabled.security).toBe(true);
    expect(useAgentsStore.getState().status).toMatchObject({ qa: 'streaming', planner: 'done' });
    useAgentsStore.getState().resetStatus();
    expect(Object.values(useAgentsStore.getState().status)).toEqual(['idle', 'idle', 'idle', 'idle', 'idle']);
  });

  it.each([
    ['   ', 'Reviewer'],
    ['  Ada Lovelace the Reviewer of All Code  ', 'Ada Lovelace the Reviewe'],
    ['Tess', 'Tess'],
    [undefined, 'Reviewer'],
  ])('nickname %j shows as %j', (nick, shown) => {
    useSettingsStore.setState({ agentNicknames: nick === undefined ? {} : { reviewer: nick } });
    expect(agentDisplayName('reviewer')).toBe(shown);
  });

  it('names the acceptance runner by its nickname, though it has no roster row or status', () => {
    useSettingsStore.setState({ agentNicknames: { uat: 'Scout' } });
    expect(agentDisplayName('uat')).toBe('Scout');
    expect(AGENT_ROSTER.some((a) => a.id === ('uat' as never))).toBe(false);
    expect('uat' in useAgentsStore.getState().status).toBe(false);
  });
});
