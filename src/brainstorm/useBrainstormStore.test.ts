// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { useBrainstormStore, type BrainstormState } from './useBrainstormStore';

type Data = Pick<BrainstormState, 'status' | 'idx' | 'answers' | 'blueprint' | 'error'>;
const INITIAL: Data = { status: 'closed', idx: 0, answers: {}, blueprint: '', error: null };
const data = (): Data => {
  const { status, idx, answers, blueprint, error } = useBrainstormStore.getState();
  return { status, idx, answers, blueprint, error };
};

beforeEach(() => useBrainstormStore.setState(INITIAL));

describe('useBrainstormStore', () => {
  it.each<[string, Partial<Data>, (s: BrainstormState) => void, Partial<Data>]>([
    [
      'open without a Blueprint shows the intro and clears the error',
      { error: 'x', idx: 4 },
      (s) => s.open(),
      { status: 'intro', idx: 4, error: null },
    ],
    ['open with a Blueprint shows the preview', { blueprint: 'B' }, (s) => s.open(), { status: 'preview' }],
    [
      'close keeps answers, index and Blueprint',
      { status: 'questioning', idx: 3, answers: { a: 'x' }, blueprint: 'B' },
      (s) => s.close(),
      { status: 'closed', idx: 3, answers: { a: 'x' }, blueprint: 'B' },
    ],
    [
      'beginQuestions starts at question 1',
      { status: 'intro', idx: 6, error: 'e' },
      (s) => s.beginQuestions(),
      { status: 'questioning', idx: 0, error: null },
    ],
    ['next walks on', { status: 'questioning', idx: 2 }, (s) => s.next(), { status: 'questioning', idx: 3 }],
    [
      'next at the last question generates',
      { status: 'questioning', idx: 9, error: 'e' },
      (s) => s.next(),
      { status: 'generating', idx: 9, error: null },
    ],
    ['prev steps back', { status: 'questioning', idx: 2 }, (s) => s.prev(), { idx: 1 }],
    ['prev at the first question stays', { status: 'questioning', idx: 0 }, (s) => s.prev(), { idx: 0 }],
    ['prev outside the questions stays', { status: 'preview', idx: 5 }, (s) => s.prev(), { status: 'preview', idx: 5 }],
    ['goTo an index in range', { status: 'generating', idx: 9 }, (s) => s.goTo(9), { status: 'questioning', idx: 9 }],
    ['goTo past the end is ignored', { status: 'preview', idx: 2 }, (s) => s.goTo(10), { status: 'preview', idx: 2 }],
    ['goTo below zero is ignored', { status: 'questioning', idx: 2 }, (s) => s.goTo(-1), { idx: 2 }],
    [
      'setAnswer adds one answer',
      { answers: { a: 'x' } },
      (s) => s.setAnswer('b', ['y']),
      { answers: { a: 'x', b: ['y'] } },
    ],
    [
      'setBlueprint previews',
      { status: 'generating', error: 'e' },
      (s) => s.setBlueprint('T'),
      { status: 'preview', blueprint: 'T', error: null },
    ],
    [
      'editBlueprint only replaces the text',
      { status: 'generating' },
      (s) => s.editBlueprint('p'),
      { status: 'generating', blueprint: 'p' },
    ],
    ['setError', { status: 'generating' }, (s) => s.setError('boom'), { status: 'error', error: 'boom' }],
    [
      'startGenerating',
      { status: 'error', error: 'e' },
      (s) => s.startGenerating(),
      { status: 'generating', error: null },
    ],
    ['markSaved', { status: 'preview' }, (s) => s.markSaved(), { status: 'saved' }],
    [
      'reset empties everything',
      { status: 'saved', idx: 9, answers: { a: 'x' }, blueprint: 'B', error: 'e' },
      (s) => s.reset(),
      { status: 'intro', idx: 0, answers: {}, blueprint: '', error: null },
    ],
  ])('%s', (_, before, act, after) => {
    useBrainstormStore.setState(before);
    const expected = { ...data(), ...after };
    act(useBrainstormStore.getState());
    expect(data()).toEqual(expected);
  });
});
