// The agents' display names: a nickname the user gave a slot, else the slot's own label.
import { useSettingsStore } from '../settings/useSettingsStore';

export interface NicknameSlot {
  slot: string;
  defaultLabel: string;
  role: string;
}

export const NICKNAME_SLOTS: readonly NicknameSlot[] = [
  { slot: 'planner', defaultLabel: 'Planner', role: 'Breaks the goal into ordered steps with file targets.' },
  { slot: 'implementer', defaultLabel: 'Implementer', role: 'Writes the patch from the plan + current file contents.' },
  { slot: 'reviewer', defaultLabel: 'Reviewer', role: 'Reads the patch against the plan; can demand changes.' },
  { slot: 'security', defaultLabel: 'Security', role: 'Scans for secrets / injection / unsafe patterns.' },
  { slot: 'qa', defaultLabel: 'QA', role: 'Proposes test cases that exercise the patch.' },
  { slot: 'uat', defaultLabel: 'UAT', role: 'Derives a smoke-test scenario; runs it in the iframe bridge.' },
];

export const NICKNAME_MAX_LENGTH = 24;

export const DEFAULT_AGENT_LABELS: Readonly<Record<string, string>> = Object.freeze(
  Object.fromEntries(NICKNAME_SLOTS.map((s) => [s.slot, s.defaultLabel])),
);

/** The same rule for any nickname record, so a component can pass the one it subscribed to. */
export function displayNameFrom(nicknames: Readonly<Record<string, string>>, slot: string): string {
  // A settings file edited by hand may hold a longer or padded name; the cut keeps layouts intact.
  const nick = (nicknames[slot] ?? '').trim().slice(0, NICKNAME_MAX_LENGTH);
  return nick || (DEFAULT_AGENT_LABELS[slot] ?? '');
}

export function agentDisplayName(slot: string): string {
  return displayNameFrom(useSettingsStore.getState().agentNicknames, slot);
}
