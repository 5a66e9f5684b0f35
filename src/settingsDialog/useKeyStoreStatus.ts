// What the system keyring holds of the API keys, as far as the page knows, and its last refusal.
// A keyring that asks to be created or unlocked, answered with Cancel, refuses the write; the
// keys it refused are then left out of later saves (which would ask again each time) until the
// user changes a key or asks to try again.
import { create } from 'zustand';
import type { ApiKeys } from '../settings/useSettingsStore';

export interface KeyRefusal {
  /** The keys the page asked the keyring to hold. */
  keys: ApiKeys;
  /** The host's error text. */
  message: string;
}

export interface KeyStoreStatus {
  /** The keys the keyring holds (as loaded, or as last saved); null before the first load. */
  stored: ApiKeys | null;
  refusal: KeyRefusal | null;
  /** Bumped by `retry`; the settings saver saves again when it changes. */
  retries: number;
  loaded(keys: ApiKeys): void;
  /** A save went through carrying `keys`, for the typed `requested` keys. */
  saved(keys: ApiKeys, requested?: ApiKeys): void;
  refused(keys: ApiKeys, message: string): void;
  retry(): void;
}

const sameKeys = (a: ApiKeys, b: ApiKeys) =>
  (a.anthropic ?? null) === (b.anthropic ?? null) && (a.openai ?? null) === (b.openai ?? null);

export const useKeyStoreStatus = create<KeyStoreStatus>()((set) => ({
  stored: null,
  refusal: null,
  retries: 0,
  loaded: (keys) => set({ stored: { ...keys }, refusal: null }),
  // A save that carried the stored keys in place of refused ones leaves the refusal standing.
  saved: (keys, requested = keys) =>
    set((s) => ({ stored: { ...keys }, refusal: sameKeys(keys, requested) ? null : s.refusal })),
  refused: (keys, message) => set({ refusal: { keys: { ...keys }, message } }),
  retry: () => set((s) => ({ refusal: null, retries: s.retries + 1 })),
}));

/** Whether a save failure is the keyring's (its commands' errors start so), not the settings file's. */
export const isKeyringError = (message: string) => /^keychain /.test(message);

/** The keys a settings save should carry: the refused ones only once the user asks again. */
export function keysToSave(
  current: ApiKeys,
  status: Pick<KeyStoreStatus, 'stored' | 'refusal'> = useKeyStoreStatus.getState(),
): ApiKeys {
  const { stored, refusal } = status;
  if (stored && refusal && sameKeys(refusal.keys, current)) return { ...stored };
  return current;
}

/** The key of `provider` that the keyring refused and that is still the one typed, else null. */
export function refusedKey(
  current: ApiKeys,
  provider: keyof ApiKeys,
  status: Pick<KeyStoreStatus, 'stored' | 'refusal'>,
): string | null {
  const { stored, refusal } = status;
  if (!refusal || !sameKeys(refusal.keys, current)) return null;
  const key = current[provider] ?? null;
  return key !== (stored?.[provider] ?? null) ? (key ?? '') : null;
}
