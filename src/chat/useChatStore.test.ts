// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Plan } from '../agents/agentOutput';
import type { ChatCard } from './chatTypes';
import { useAgentRunStore } from './useAgentRunStore';
import { currentThinkingPhase, flushThinkingBuffer, thinkingMessageId, useChatStore } from './useChatStore';

const chat = () => useChatStore.getState();
const plan: Plan = { id: 'p1', goal: 'g', steps: [], filesToTouch: [], assumptions: [], risks: [] };
const planCard: ChatCard = { kind: 'plan', data: { plan, state: 'pending' } };

beforeEach(() => {
  vi.useFakeTimers();
  chat().reset();
});
afterEach(() => {
  chat().reset();
  vi.useRealTimers();
});

describe('thinking buffer', () => {
  it.each([
    [0, 'thinking'],
    [2_999, 'thinking'],
    [3_000, 'researching'],
    [6_999, 'researching'],
    [7_000, 'drafting'],
    [60_000, 'drafting'],
  ])('after %i ms the phase is %s', (ms, phase) => {
    chat().beginAssistant('anthropic', 'm', 'planner');
    vi.advanceTimersByTime(ms);
    expect(currentThinkingPhase()).toBe(phase);
  });

  it('is "thinking" with no buffer, also for a restored message still marked thinking', () => {
    useChatStore.setState({
      messages: [{ id: 'r', role: 'assistant', content: '', phase: 'thinking', streamingAgent: 'planner' }],
    });
    vi.advanceTimersByTime(10_000);
    expect(currentThinkingPhase()).toBe('thinking');
  });

  it('holds agent chunks back until the call ends, then shows them whole', () => {
    chat().beginAssistant('anthropic', 'claude', 'planner');
    const id = chat().messages[0].id;
    expect(chat().messages[0]).toMatchObject({
      role: 'assistant',
      content: '',
      phase: 'thinking',
      streamingAgent: 'planner',
    });
    expect(chat().streaming).toBe(true);
    chat().appendAssistantChunk('Hello ');
    chat().appendAssistantChunk('world');
    expect(chat().messages[0].content).toBe('');
    chat().endAssistant();
    expect(chat().messages).toEqual([
      {
        id,
        role: 'assistant',
        content: 'Hello world',
        provider: 'anthropic',
        model: 'claude',
        phase: 'done',
        streamingAgent: 'planner',
      },
    ]);
    expect(chat().streaming).toBe(false);
    expect(thinkingMessageId()).toBeNull();
  });

  it('re-renders every 250 ms while buffering and stops ticking after the flush', () => {
    const seen = vi.fn();
    chat().beginAssistant('anthropic', 'm', 'reviewer');
    const unsubscribe = useChatStore.subscribe(seen);
    const before = chat().messages;
    vi.advanceTimersByTime(1_000);
    expect(seen).toHaveBeenCalledTimes(4);
    expect(chat().messages).toBe(before);
    chat().endAssistant();
    seen.mockClear();
    vi.advanceTimersByTime(1_000);
    expect(seen).not.toHaveBeenCalled();
    unsubscribe();
  });

  it('a second beginAssistant flushes the first answer before appending its own message', () => {
    chat().beginAssistant('anthropic', 'm', 'planner');
    chat().appendAssistantChunk('first answer');
    const seen: string[][] = [];
    const unsubscribe = useChatStore.subscribe((s) => seen.push(s.messages.map((m) => `${m.content}|${m.phase}`)));
    chat().beginAssistant('openai', 'gpt', 'implementer');
    unsubscribe();
    // The flushed first answer is visible before the second message exists.
    expect(seen[0]).toEqual(['first answer|done']);
    chat().appendAssistantChunk('second');
    expect(chat().messages.map((m) => [m.content, m.phase])).toEqual([
      ['first answer', 'done'],
      ['', 'thinking'],
    ]);
    chat().endAssistant();
    expect(chat().messages[1]).toMatchObject({ content: 'second', phase: 'done', provider: 'openai' });
  });

  it('drops the buffered text when its message was removed', () => {
    chat().beginAssistant('anthropic', 'm', 'planner');
    chat().appendAssistantChunk('lost');
    chat().removeMessage(chat().messages[0].id);
    flushThinkingBuffer();
    expect(chat().messages).toEqual([]);
    expect(thinkingMessageId()).toBeNull();
  });
});

describe('plain chat messages', () => {
  it('stream chunk by chunk into the last assistant message and carry no phase', () => {
    chat().appendUser('hi');
    chat().beginAssistant('openai', 'gpt');
    chat().appendAssistantChunk('a');
    chat().appendAssistantChunk('b');
    const last = chat().messages[1];
    expect(last.content).toBe('ab');
    expect('phase' in last).toBe(false);
    expect('streamingAgent' in last).toBe(false);
  });

  it.each([
    ['with no messages', () => {}],
    ["when the last message is the user's", () => chat().appendUser('question')],
  ])('a chunk changes nothing %s', (_label, arrange) => {
    arrange();
    const before = chat().messages;
    chat().appendAssistantChunk('x');
    expect(chat().messages).toBe(before);
  });

  it('endAssistant without a buffer only ends streaming', () => {
    chat().beginAssistant('openai', 'gpt');
    chat().appendAssistantChunk('done');
    const before = chat().messages;
    chat().endAssistant();
    expect(chat().messages).toBe(before);
    expect(chat().streaming).toBe(false);
  });
});

describe('cards', () => {
  it('appendCard returns the id of an empty assistant message holding the card', () => {
    const id = chat().appendCard(planCard);
    expect(chat().messages).toEqual([{ id, role: 'assistant', content: '', card: planCard }]);
    expect(id).toHaveLength(21);
  });

  it('updateCardData replaces the data whole on a new message object', () => {
    const id = chat().appendCard({
      kind: 'patch',
      data: {
        patch: { id: 'x', conversationId: 'c', origin: 'openai', ops: [] },
        state: 'pending',
        deletionFindings: [],
      },
    });
    const before = chat().messages[0];
    chat().updateCardData(id, {
      patch: { id: 'x', conversationId: 'c', origin: 'openai', ops: [] },
      state: 'rejected',
    });
    const after = chat().messages[0];
    expect(after).not.toBe(before);
    expect(after.card).toEqual({
      kind: 'patch',
      data: { patch: { id: 'x', conversationId: 'c', origin: 'openai', ops: [] }, state: 'rejected' },
    });
  });

  it.each([
    ['a message without a card', () => chat().messages[0].id],
    ['an unknown id', () => 'nope'],
  ])('updateCardData on %s changes nothing', (_label, target) => {
    chat().appendUser('text');
    const before = chat().messages;
    chat().updateCardData(target(), { plan, state: 'approved' });
    expect(chat().messages).toBe(before);
  });
});

describe('store settings and drafts', () => {
  it('consumePendingDraft gives the draft once, then null', () => {
    chat().pushDraft('from the coach');
    expect(chat().consumePendingDraft()).toBe('from the coach');
    expect(chat().consumePendingDraft()).toBeNull();
  });

  it('reset keeps the mode, renews the conversation id and stops the buffer unflushed', () => {
    chat().setMode('openai');
    chat().pushDraft('draft');
    chat().beginAssistant('anthropic', 'm', 'planner');
    chat().appendAssistantChunk('never shown');
    const id = chat().conversationId;
    chat().reset();
    expect(chat()).toMatchObject({ mode: 'openai', messages: [], streaming: false, pendingDraft: null });
    expect(chat().conversationId).not.toBe(id);
    expect(chat().conversationId).toHaveLength(21);
    expect(thinkingMessageId()).toBeNull();
    chat().appendUser('next');
    flushThinkingBuffer();
    expect(chat().messages.map((m) => m.content)).toEqual(['next']);
  });
});

describe('useAgentRunStore', () => {
  it('holds the stage and the plan, and reset restores every default', () => {
    const run = useAgentRunStore.getState();
    run.setStage('reviewing');
    run.setPlan(plan);
    expect(useAgentRunStore.getState()).toMatchObject({ stage: 'reviewing', plan });
    useAgentRunStore.getState().reset();
    expect(useAgentRunStore.getState()).toMatchObject({ stage: 'idle', plan: null });
  });
});
