// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import type { ChatMessage } from './chatTypes';
import {
  beginRun,
  clearRunMaps,
  currentAbortController,
  endRun,
  patchByCard,
  planByCard,
  registerRestoredCards,
  stopCurrentRun,
  watchChatCards,
} from './runState';
import { useChatStore } from './useChatStore';

const plan = { id: 'p', goal: 'g', steps: [], filesToTouch: [], assumptions: [], risks: [] };
const patch = { id: 'x', conversationId: 'c', origin: 'manual', ops: [{ kind: 'update', path: 'a.ts', content: 'A' }] };
const msg = (id: string, card: unknown) => ({ id, role: 'assistant', content: '', card }) as ChatMessage;

beforeEach(() => {
  clearRunMaps();
  useChatStore.getState().reset();
});

describe('registerRestoredCards', () => {
  it('registers plan cards and patch cards with the finding lists their data holds', () => {
    registerRestoredCards([
      msg('a', { kind: 'plan', data: { plan, state: 'approved' } }),
      msg('b', {
        kind: 'patch',
        data: { patch, state: 'pending', deletionFindings: [], regenFindings: [{ path: 'a.ts' }] },
      }),
      msg('c', { kind: 'patch', data: { patch, state: 'rejected', groundingFindings: 'not a list' } }),
    ]);
    expect(planByCard.get('a')).toBe(plan);
    expect(patchByCard.get('b')).toEqual({ patch, deletionFindings: [], regenFindings: [{ path: 'a.ts' }] });
    expect(patchByCard.get('c')).toEqual({ patch });
  });

  it('leaves an entry the loop made alone', () => {
    const entry = { patch, plan, rawText: 'raw' };
    patchByCard.set('b', entry as never);
    registerRestoredCards([msg('b', { kind: 'patch', data: { patch: { ...patch, id: 'other' }, state: 'pending' } })]);
    expect(patchByCard.get('b')).toBe(entry);
  });

  it.each([
    ['null messages and cards', [null, 7, msg('n', null)]],
    ['a plan card without a plan object', [msg('p', { kind: 'plan', data: { plan: 'text', state: 'pending' } })]],
    ['a patch card whose data is a list', [msg('q', { kind: 'patch', data: [patch] })]],
    ['a message without an id', [{ role: 'assistant', card: { kind: 'plan', data: { plan } } }]],
    ['a status card', [msg('s', { kind: 'status', data: { text: 'x' } })]],
  ])('ignores %s without throwing', (_label, list) => {
    expect(() => registerRestoredCards(list as never)).not.toThrow();
    expect([planByCard.size, patchByCard.size]).toEqual([0, 0]);
  });

  it('a stored patch without a list of operations registers as an empty patch', () => {
    registerRestoredCards([msg('e', { kind: 'patch', data: { patch: { id: 'e', ops: 'nope' }, state: 'pending' } })]);
    expect(patchByCard.get('e')?.patch).toEqual({ id: 'e', ops: [] });
  });

  it('watchChatCards registers what is there and what arrives, until stopped', () => {
    useChatStore.setState({ messages: [msg('old', { kind: 'plan', data: { plan, state: 'pending' } })] });
    const stop = watchChatCards();
    expect(planByCard.has('old')).toBe(true);
    const id = useChatStore.getState().appendCard({ kind: 'patch', data: { patch: patch as never, state: 'pending' } });
    expect(patchByCard.has(id)).toBe(true);
    stop();
    const later = useChatStore.getState().appendCard({ kind: 'plan', data: { plan, state: 'pending' } });
    expect(planByCard.has(later)).toBe(false);
  });
});

describe('the abort slot', () => {
  it('Stop aborts the latest run; an earlier run ending leaves the later one in the slot', () => {
    const first = beginRun();
    const second = beginRun();
    endRun(first);
    expect(currentAbortController()).toBe(second);
    stopCurrentRun();
    expect([first.signal.aborted, second.signal.aborted]).toEqual([false, true]);
    endRun(second);
    expect(currentAbortController()).toBeNull();
    expect(() => stopCurrentRun()).not.toThrow();
  });
});
