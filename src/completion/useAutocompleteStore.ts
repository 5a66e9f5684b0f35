import { create } from 'zustand';

export const DEFAULT_DAILY_TOKEN_CAP = 200_000;

/** The UTC calendar date of `ms` as YYYY-MM-DD: the budget's day turns at midnight UTC. */
export function utcDate(ms: number = Date.now()): string {
  return new Date(ms).toISOString().slice(0, 10);
}

export interface AutocompleteState {
  enabled: boolean;
  dailyTokenCap: number;
  tokensToday: number;
  tokensTodayDate: string;
  setEnabled: (on: boolean) => void;
  /** Counts a call's tokens; answers whether the day's count is still within the cap. */
  recordUsage: (tokens: number) => boolean;
  canRequest: () => boolean;
}

// Not persisted: the switch starts off and the count at zero with every start of the UI.
export const useAutocompleteStore = create<AutocompleteState>()((set, get) => ({
  enabled: false,
  dailyTokenCap: DEFAULT_DAILY_TOKEN_CAP,
  tokensToday: 0,
  tokensTodayDate: utcDate(),
  setEnabled: (on) => set({ enabled: on }),
  recordUsage: (tokens) => {
    const today = utcDate();
    const s = get();
    const base = s.tokensTodayDate === today ? s.tokensToday : 0;
    const next = base + (Number.isFinite(tokens) && tokens > 0 ? tokens : 0);
    set({ tokensToday: next, tokensTodayDate: today });
    return next <= get().dailyTokenCap;
  },
  canRequest: () => {
    const s = get();
    if (!s.enabled) return false;
    return !(s.tokensTodayDate === utcDate() && s.tokensToday >= s.dailyTokenCap);
  },
}));
