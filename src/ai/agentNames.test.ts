// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { useSettingsStore } from '../settings/useSettingsStore';
import { NICKNAME_MAX_LENGTH, NICKNAME_SLOTS, agentDisplayName, displayNameFrom } from './agentNames';

const initial = useSettingsStore.getState();
afterEach(() => useSettingsStore.setState(initial, true));

describe('NICKNAME_SLOTS', () => {
  it('lists the five routing slots and uat, in order', () => {
    expect(NICKNAME_SLOTS.map((s) => s.slot)).toEqual(['planner', 'implementer', 'reviewer', 'security', 'qa', 'uat']);
    expect(NICKNAME_MAX_LENGTH).toBe(24);
  });
});

describe('agentDisplayName', () => {
  const cases: [string, Record<string, string>, string, string][] = [
    ['no nickname', {}, 'reviewer', 'Reviewer'],
    ['a nickname', { reviewer: 'Big Bob' }, 'reviewer', 'Big Bob'],
    ['padding trimmed', { qa: '  Quinn  ' }, 'qa', 'Quinn'],
    ['white space only falls back', { qa: '   ' }, 'qa', 'QA'],
    ['cut to 24 characters', { uat: 'x'.repeat(30) }, 'uat', 'x'.repeat(24)],
    ['another slot named', { planner: 'Pat' }, 'implementer', 'Implementer'],
    ['a slot outside the table', {}, 'auditor', ''],
  ];
  it.each(cases)('%s', (_name, nicknames, slot, want) => {
    useSettingsStore.setState({ agentNicknames: nicknames });
    expect(agentDisplayName(slot)).toBe(want);
    expect(displayNameFrom(nicknames, slot)).toBe(want);
  });
});
