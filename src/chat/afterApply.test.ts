// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { describeFailure, onExplainFailure, onPickDebugFix } from './afterApply';
import { clearRunMaps, patchCardOfFailure } from './runState';
import { useAgentRunStore } from './useAgentRunStore';
import { useChatStore } from './useChatStore';
import type { ChatCard, ChatMessage } from './chatTypes';

const card = (c: unknown): ChatMessage => ({ id: 'f', role: 'assistant', content: '', card: c as ChatCard });

describe('describeFailure', () => {
  it.each([
    ['no message', undefined, '(no failure data)'],
    ['a message without a card', { id: 'u', role: 'user', content: 'hi' } as ChatMessage, '(no failure data)'],
    ['a card of another kind', card({ kind: 'status', data: { text: 'x' } }), '(unrecognized failure card kind)'],
    [
      'an acceptance card without a result',
      card({ kind: 'uat', data: { story: { title: 's' }, result: null } }),
      '(UAT run not finished — cannot debug)',
    ],
  ])('%s', (_label, message, text) => {
    expect(describeFailure(message)).toBe(text);
  });

  it('a test run: command, exit code, tail, and the last 2,000 characters of each stream', () => {
    const stderr = `${'e'.repeat(10)}${'E'.repeat(2000)}`;
    const text = describeFailure(
      card({
        kind: 'test_result',
        data: { command: 'npm test', passed: false, exit_code: 1, tail: 'FAIL a', stdout: 'ok 1', stderr },
      }),
    );
    expect(text).toBe(
      [
        'Command: npm test',
        'Exit code: 1',
        '',
        'Last lines:',
        'FAIL a',
        '',
        'stderr:',
        'E'.repeat(2000),
        '',
        'stdout (tail):',
        'ok 1',
      ].join('\n'),
    );
  });

  it('a test run with no exit code and empty output says so', () => {
    const text = describeFailure(
      card({
        kind: 'test_result',
        data: { command: 'pytest', passed: false, exit_code: null, tail: '', stdout: '', stderr: '' },
      }),
    );
    expect(text).toBe(
      [
        'Command: pytest',
        'Exit code: ?',
        '',
        'Last lines:',
        '(empty)',
        '',
        'stderr:',
        '(empty)',
        '',
        'stdout (tail):',
        '(empty)',
      ].join('\n'),
    );
  });

  it('an acceptance run: story, verdict, step lines and the last 20 console lines', () => {
    const console = Array.from({ length: 25 }, (_, i) => ({
      level: i % 2 ? 'error' : 'log',
      message: `m${i}`,
      ts_ms: i,
    }));
    const text = describeFailure(
      card({
        kind: 'uat',
        data: {
          story: { title: 'Smoke' },
          result: {
            verdict: 'fail',
            step_results: [
              { step: { kind: 'navigate', url: '/' }, success: true, ts_ms: 1 },
              { step: { kind: 'wait_for', selector: 'body' }, success: false, ts_ms: 2, error: 'timed out' },
            ],
            console,
          },
        },
      }),
    );
    expect(text.split('\n').slice(0, 8)).toEqual([
      'Story: Smoke',
      'Verdict: fail',
      '',
      'Step results:',
      'navigate: ok',
      'wait_for: fail — timed out',
      '',
      'Browser console (last 20 lines):',
    ]);
    expect(text.split('\n').slice(8)).toEqual(console.slice(5).map((c) => `[${c.level}] ${c.message}`));
  });

  it('an acceptance run with no steps and no console, and data of the wrong shape, never throws', () => {
    expect(
      describeFailure(card({ kind: 'uat', data: { story: { title: 'S' }, result: { verdict: 'timeout' } } })),
    ).toBe(
      [
        'Story: S',
        'Verdict: timeout',
        '',
        'Step results:',
        '(no step results)',
        '',
        'Browser console (last 20 lines):',
        '(no console output)',
      ].join('\n'),
    );
    expect(() =>
      describeFailure(card({ kind: 'uat', data: { story: 7, result: { step_results: 'x', console: [null] } } })),
    ).not.toThrow();
    expect(() => describeFailure(card({ kind: 'test_result', data: null }))).not.toThrow();
  });
});

describe('failure cards without their links', () => {
  it.each([
    [
      'a test card of a restored conversation',
      () => onExplainFailure('t1'),
      'cannot debug — failure card lost its source-patch link (restored session?). Run /fix manually.',
    ],
    [
      'a test card whose patch is unknown',
      () => (patchCardOfFailure.set('t1', 'gone'), onExplainFailure('t1')),
      'cannot debug — patch context not in memory.',
    ],
    [
      'a debug card of a restored conversation',
      () => onPickDebugFix('d1', { name: 'n', description: '', tradeoff: '', critique: '' }),
      'cannot apply fix — debug card lost its source-patch link.',
    ],
  ])('%s gets its notice and no agent call', async (_label, act, text) => {
    useChatStore.getState().reset();
    clearRunMaps();
    await act();
    expect(useChatStore.getState().messages.map((m) => m.card)).toEqual([
      { kind: 'status', data: { text, tone: 'warn' } },
    ]);
    expect(useAgentRunStore.getState().stage).toBe('idle');
  });
});
