// The conversation the chat panel shows, and the thinking buffer that holds an agent's answer back
// until its call ends so that a long stream does not re-render the list per chunk.
import { nanoid } from 'nanoid';
import { create } from 'zustand';
import type { ProviderId } from '../ai/types';
import type { AgentRole, ChatCard, ChatMessage, ChatMode } from './chatTypes';

export interface ChatState {
  conversationId: string;
  mode: ChatMode;
  messages: ChatMessage[];
  streaming: boolean;
  pendingDraft: string | null;

  setMode(mode: ChatMode): void;
  appendUser(text: string): void;
  beginAssistant(provider: ProviderId | undefined, model: string, agent?: AgentRole | string): void;
  appendAssistantChunk(text: string): void;
  endAssistant(): void;
  appendCard(card: ChatCard): string;
  updateCardData(id: string, data: ChatCard['data']): void;
  removeMessage(id: string): void;
  pushDraft(text: string): void;
  consumePendingDraft(): string | null;
  reset(): void;
}

export const THINKING_PHASE_MS = [3000, 7000] as const;
const THINKING_TICK_MS = 250;

export type ThinkingPhase = 'thinking' | 'researching' | 'drafting';

interface ThinkingBuffer {
  messageId: string;
  text: string;
  startedAt: number;
  timer: ReturnType<typeof setInterval>;
}

let buffer: ThinkingBuffer | null = null;

function stopThinkingBuffer(): ThinkingBuffer | null {
  const was = buffer;
  if (was) clearInterval(was.timer);
  buffer = null;
  return was;
}

export function startThinkingBuffer(messageId: string): void {
  stopThinkingBuffer();
  buffer = {
    messageId,
    text: '',
    startedAt: Date.now(),
    // The tick changes no data: a fresh state object makes the bubble re-read the elapsed phase.
    timer: setInterval(() => {
      if (buffer) useChatStore.setState((s) => ({ ...s }));
    }, THINKING_TICK_MS),
  };
}

export function flushThinkingBuffer(): void {
  const was = stopThinkingBuffer();
  if (!was) return;
  const { messages } = useChatStore.getState();
  const at = messages.findIndex((m) => m.id === was.messageId);
  if (at < 0) return;
  const next = messages.slice();
  next[at] = { ...messages[at], content: messages[at].content + was.text, phase: 'done' };
  useChatStore.setState({ messages: next });
}

export function currentThinkingPhase(): ThinkingPhase {
  if (!buffer) return 'thinking';
  const elapsed = Date.now() - buffer.startedAt;
  if (elapsed < THINKING_PHASE_MS[0]) return 'thinking';
  if (elapsed < THINKING_PHASE_MS[1]) return 'researching';
  return 'drafting';
}

/** The id of the message whose answer is being held back, if any. */
export function thinkingMessageId(): string | null {
  return buffer?.messageId ?? null;
}

export const useChatStore = create<ChatState>((set, get) => ({
  conversationId: nanoid(),
  mode: 'auto',
  messages: [],
  streaming: false,
  pendingDraft: null,

  setMode: (mode) => set({ mode }),

  appendUser: (text) => set((s) => ({ messages: [...s.messages, { id: nanoid(), role: 'user', content: text }] })),

  beginAssistant: (provider, model, agent) => {
    if (buffer) flushThinkingBuffer();
    const message: ChatMessage = { id: nanoid(), role: 'assistant', content: '', model };
    if (provider) message.provider = provider;
    if (agent) {
      message.phase = 'thinking';
      message.streamingAgent = agent;
    }
    set((s) => ({ messages: [...s.messages, message], streaming: true }));
    if (agent) startThinkingBuffer(message.id);
  },

  appendAssistantChunk: (text) => {
    if (buffer) {
      buffer.text += text;
      return;
    }
    const { messages } = get();
    const last = messages[messages.length - 1];
    if (!last || last.role !== 'assistant') return;
    set({ messages: [...messages.slice(0, -1), { ...last, content: last.content + text }] });
  },

  endAssistant: () => {
    flushThinkingBuffer();
    set({ streaming: false });
  },

  appendCard: (card) => {
    const id = nanoid();
    set((s) => ({ messages: [...s.messages, { id, role: 'assistant', content: '', card }] }));
    return id;
  },

  updateCardData: (id, data) => {
    const { messages } = get();
    const at = messages.findIndex((m) => m.id === id);
    const message = messages[at];
    if (!message?.card) return;
    const next = messages.slice();
    next[at] = { ...message, card: { ...message.card, data } as ChatCard };
    set({ messages: next });
  },

  removeMessage: (id) => set((s) => ({ messages: s.messages.filter((m) => m.id !== id) })),

  pushDraft: (text) => set({ pendingDraft: text }),

  consumePendingDraft: () => {
    const draft = get().pendingDraft;
    if (draft !== null) set({ pendingDraft: null });
    return draft;
  },

  reset: () => {
    stopThinkingBuffer();
    set({ conversationId: nanoid(), messages: [], streaming: false, pendingDraft: null });
  },
}));
