// The two persistence objects over the host's settings and conversation commands.
import { maskJson } from '../lib/secretMask';
import { HOST_JSON_DEPTH, toStorable, type StorableJson } from '../lib/storableJson';
import { invoke } from '../shell/core';
import { readInPieces } from './conversationPieces';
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

// A message sits three levels down in the call: the call itself, its arguments and the list.
export const STORED_MESSAGE_DEPTH = HOST_JSON_DEPTH - 3;

// Messages are replaced, never changed in place, so one made storable stays so while it lives.
const storable = new WeakMap<object, StorableJson>();

/** The list as the host will accept it, whatever a model put into its messages. */
export function storableMessages(messages: readonly ChatMessageLike[]): StorableJson[] {
  return messages.map((m) => {
    const known = storable.get(m);
    if (known !== undefined) return known;
    // Masked after it is made storable: the mask is the last line of defence for a key the user
    // pasted or one that reached the chat some other way, and must see exactly what is written.
    const made = (maskJson(toStorable(m, STORED_MESSAGE_DEPTH) ?? null) ?? null) as StorableJson;
    storable.set(m, made);
    return made;
  });
}

// The host reads a conversation file beside its queue of calls, so that a long read holds no other
// call; a load therefore waits here for this page's own writes of that file still under way.
const writes = new Map<string, Promise<unknown>>();

function writing<T>(workspaceRoot: string, call: Promise<T>): Promise<T> {
  const settled = call.then(
    () => {},
    () => {},
  );
  writes.set(workspaceRoot, settled);
  void settled.then(() => {
    if (writes.get(workspaceRoot) === settled) writes.delete(workspaceRoot);
  });
  return call;
}

export const conversationStorage = {
  /** The stored entries as the file holds them; nothing has checked that they are messages. */
  load: (workspaceRoot: string) => {
    const pending = writes.get(workspaceRoot);
    const read = () => readInPieces(invoke, workspaceRoot);
    return pending ? pending.then(read) : read();
  },
  save: (workspaceRoot: string, messages: readonly ChatMessageLike[]) =>
    writing(workspaceRoot, invoke<null>('conversation_save', { workspaceRoot, messages: storableMessages(messages) })),
  /** Moves the stored file aside unchanged; where it went, or null when there was none. */
  setAside: (workspaceRoot: string) => writing(workspaceRoot, invoke<string | null>('conversation_set_aside', { workspaceRoot })),
};
