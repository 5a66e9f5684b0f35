// The two persistence objects over the host's settings and conversation commands.
import { maskJson } from '../lib/secretMask';
import { invoke } from '../shell/core';
import type { ChatMessageLike } from '../workbench/features';

export interface WindowSettings {
  width: number;
  height: number;
  x: number | null;
  y: number | null;
}

export interface Settings {
  workspace_root: string | null;
  window: WindowSettings;
  editor: { open_paths: string[]; active_path: string | null };
  agents: { reviewer: boolean; security: boolean; qa: boolean };
  theme: { mode: string };
  api_keys: { anthropic: string | null; openai: string | null };
  models: { anthropic: string; openai: string };
  agent_routing: Record<string, { provider: string; model: string }>;
  agent_nicknames: Record<string, string>;
  onboarding_complete: boolean;
  tour_completed: boolean;
  onboarded_workspaces: string[];
  tour_prompted_workspaces: string[];
  checkpoint_retention_days: number | null;
}

export const settingsStorage = {
  load: () => invoke<Settings>('settings_load'),
  save: (settings: Settings) => invoke<null>('settings_save', { settings }),
};

// Messages are replaced, never changed, so each one is masked once however often it is saved.
const masked = new WeakMap<ChatMessageLike, ChatMessageLike>();
const maskedMessage = (m: ChatMessageLike) => {
  let out = masked.get(m);
  if (!out) masked.set(m, (out = maskJson(m)));
  return out;
};

export const conversationStorage = {
  load: (workspaceRoot: string) => invoke<ChatMessageLike[]>('conversation_load', { workspaceRoot }),
  // The last line of defence: a key the user pasted, or one that reached the chat some other way,
  // is never written to the conversation file.
  save: (workspaceRoot: string, messages: ChatMessageLike[]) =>
    invoke<null>('conversation_save', { workspaceRoot, messages: messages.map(maskedMessage) }),
};
