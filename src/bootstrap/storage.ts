// The two persistence objects over the host's settings and conversation commands.
import { maskJsonInSteps } from '../lib/secretMask';
import { runNow, runPaced, type Steps } from '../lib/steps';
import { HOST_JSON_DEPTH, toStorableInSteps, type StorableJson } from '../lib/storableJson';
import { invoke } from '../shell/core';
import { PIECE_CHARS, readInPieces, writeInPieces } from './conversationPieces';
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

function* storableSteps(messages: readonly ChatMessageLike[]): Steps<StorableJson[]> {
  const list: StorableJson[] = [];
  for (const m of messages) {
    let made = storable.get(m);
    if (made === undefined) {
      // Masked after it is made storable: the mask is the last line of defence for a key the user
      // pasted or one that reached the chat some other way, and must see exactly what is written.
      made = ((yield* maskJsonInSteps((yield* toStorableInSteps(m, STORED_MESSAGE_DEPTH)) ?? null)) ??
        null) as StorableJson;
      storable.set(m, made);
    }
    list.push(made);
    yield;
  }
  return list;
}

/** The list as the host will accept it, whatever a model put into its messages. */
export function storableMessages(messages: readonly ChatMessageLike[]): StorableJson[] {
  return runNow(storableSteps(messages));
}

// About the length of a value's JSON, without building it: strings count whole, the rest a little.
const sizes = new WeakMap<object, number>();
function roughSize(v: unknown): number {
  if (typeof v === 'string') return v.length + 2;
  if (v === null || typeof v !== 'object') return 8;
  const known = sizes.get(v);
  if (known !== undefined) return known;
  let n = 2;
  if (Array.isArray(v)) for (const x of v) n += roughSize(x) + 1;
  else for (const [k, x] of Object.entries(v)) n += k.length + 4 + roughSize(x);
  sizes.set(v, n);
  return n;
}

// Only the latest save of a root counts; one in pieces that a newer save overtakes stops.
const saves = new Map<string, number>();
let saveCount = 0;

async function saveConversation(workspaceRoot: string, messages: readonly ChatMessageLike[]): Promise<null> {
  const mine = ++saveCount;
  saves.set(workspaceRoot, mine);
  const superseded = () => saves.get(workspaceRoot) !== mine;
  try {
    // A message of tens of megabytes takes longer to check than a frame lasts.
    const list = await runPaced(storableSteps(messages));
    if (superseded()) return null;
    let size = 0;
    for (const m of list) if ((size += roughSize(m)) > PIECE_CHARS) break;
    if (size <= PIECE_CHARS) return await invoke<null>('conversation_save', { workspaceRoot, messages: list });
    try {
      await writeInPieces(invoke, workspaceRoot, list, superseded);
    } catch (e) {
      // An overtaken save's refusal is the newer save's doing, not a fault to show.
      if (!superseded()) throw e;
    }
    return null;
  } finally {
    if (saves.get(workspaceRoot) === mine) saves.delete(workspaceRoot);
  }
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
    writing(workspaceRoot, saveConversation(workspaceRoot, messages)),
  /** Moves the stored file aside unchanged; where it went, or null when there was none. */
  setAside: (workspaceRoot: string) =>
    writing(workspaceRoot, invoke<string | null>('conversation_set_aside', { workspaceRoot })),
};
