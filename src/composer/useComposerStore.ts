// The Composer's one state: what it works on, the request, the run's phase and what the run found.
// It lives in memory only; closing forgets everything, the per-run model choices included.
import { create } from 'zustand';
import type { Patch, Plan, QaReview, Review, SecurityReview } from '../agents/agentOutput';
import { connectRoutingSources } from '../ai/routing';
import type { RoutingEntry } from '../ai/types';
import type { DeletionFinding } from '../patch/deletionGuard';
import type { GroundingFinding } from '../patch/groundingGuard';

export interface ComposerScopeMatch {
  path: string;
  line: number;
  col: number;
  selector: string;
  tagName: string;
}

export type ComposerScope =
  | { kind: 'file'; path: string; lineCount: number }
  | { kind: 'selection'; path: string; text: string; startLine: number; endLine: number }
  | {
      kind: 'ui_element';
      path: string;
      line: number;
      col: number;
      selector: string;
      tagName: string;
      outerHtml: string;
      matches?: ComposerScopeMatch[];
    };

export type ComposerImageType = 'image/png' | 'image/jpeg' | 'image/webp' | 'image/gif';

export interface ComposerAttachment {
  id: string;
  mediaType: ComposerImageType;
  base64: string;
  name?: string;
}

/** The acceptance run's story; its shape belongs to the acceptance runner, which builds it. */
export type UatStory = Record<string, unknown>;

export interface ComposerResult {
  plan: Plan;
  patch: Patch;
  review?: Review;
  security?: SecurityReview;
  qa?: QaReview;
  deletion: DeletionFinding[];
  grounding: GroundingFinding[];
  regen?: string;
  uatStory?: UatStory;
}

export type ComposerStatus =
  'closed' | 'open' | 'planning' | 'writing' | 'reviewing' | 'ready' | 'applying' | 'applied' | 'error';

export type ComposerSlot = 'planner' | 'implementer' | 'reviewer' | 'security' | 'qa';

export const APPLIED_CLOSE_MS = 1500;

export interface ComposerState {
  status: ComposerStatus;
  scope: ComposerScope | null;
  intent: string;
  fullReview: boolean;
  result: ComposerResult | null;
  error: string | null;
  streamingText: string;
  runtimeOverrides: Partial<Record<ComposerSlot, RoutingEntry>>;
  attachments: ComposerAttachment[];
  open(scope: ComposerScope): void;
  close(): void;
  setIntent(text: string): void;
  addAttachment(attachment: ComposerAttachment): void;
  removeAttachment(id: string): void;
  setRuntimeOverride(slot: ComposerSlot, entry: RoutingEntry | null): void;
  clearRuntimeOverrides(): void;
  beginPlanning(fullReview: boolean): void;
  beginWriting(): void;
  beginReviewing(): void;
  appendStreamingText(chunk: string): void;
  setReady(result: ComposerResult): void;
  setError(message: string): void;
  beginApplying(): void;
  setApplied(): void;
}

const RESET = {
  intent: '',
  result: null,
  error: null,
  streamingText: '',
  fullReview: false,
  runtimeOverrides: {},
  attachments: [],
} as const;

// Each applied state gets its own ticket, so a timer left by an earlier apply closes nothing.
let appliedTicket = 0;

export const useComposerStore = create<ComposerState>()((set, get) => ({
  status: 'closed',
  scope: null,
  ...RESET,
  runtimeOverrides: {},
  attachments: [],

  open(scope) {
    if (get().status !== 'closed') return;
    set({ status: 'open', scope, ...RESET, runtimeOverrides: {}, attachments: [] });
  },
  close: () => set({ status: 'closed', scope: null, ...RESET, runtimeOverrides: {}, attachments: [] }),
  setIntent: (intent) => set({ intent }),
  addAttachment: (attachment) => set((s) => ({ attachments: [...s.attachments, attachment] })),
  removeAttachment: (id) => set((s) => ({ attachments: s.attachments.filter((a) => a.id !== id) })),
  setRuntimeOverride(slot, entry) {
    const { [slot]: _, ...rest } = get().runtimeOverrides;
    set({ runtimeOverrides: entry ? { ...rest, [slot]: entry } : rest });
  },
  clearRuntimeOverrides: () => set({ runtimeOverrides: {} }),
  beginPlanning: (fullReview) => set({ status: 'planning', fullReview, streamingText: '', error: null }),
  beginWriting: () => set({ status: 'writing', streamingText: '' }),
  beginReviewing: () => set({ status: 'reviewing', streamingText: '' }),
  appendStreamingText: (chunk) => set((s) => ({ streamingText: s.streamingText + chunk })),
  setReady: (result) => set({ status: 'ready', result, streamingText: '' }),
  setError: (error) => set({ status: 'error', error }),
  beginApplying: () => set({ status: 'applying', error: null }),
  setApplied() {
    const ticket = ++appliedTicket;
    set({ status: 'applied' });
    setTimeout(() => {
      if (ticket === appliedTicket && get().status === 'applied') get().close();
    }, APPLIED_CLOSE_MS);
  },
}));

// The slot resolver asks this store first for every agent call, so a per-run choice of model
// reaches the Composer's calls and, while the chat sets the implementer's entry, the chat's.
connectRoutingSources({ runtimeOverrides: () => useComposerStore.getState().runtimeOverrides });
