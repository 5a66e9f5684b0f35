// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentRoutingInputs } from '../ai/routing';
import {
  APPLIED_CLOSE_MS,
  useComposerStore,
  type ComposerResult,
  type ComposerScope,
  type ComposerStatus,
} from './useComposerStore';

const scope: ComposerScope = { kind: 'file', path: '/w/a.ts', lineCount: 3 };
const other: ComposerScope = { kind: 'selection', path: '/w/b.ts', text: 'x', startLine: 2, endLine: 2 };
const result = { plan: { steps: [] }, patch: { ops: [] }, deletion: [], grounding: [] } as unknown as ComposerResult;
const s = () => useComposerStore.getState();

/** A store with every field filled in, in the given status. */
function filled(status: ComposerStatus) {
  useComposerStore.setState({
    status,
    scope,
    intent: 'make it blue',
    fullReview: true,
    result,
    error: 'old',
    streamingText: 'abc',
    runtimeOverrides: { planner: { provider: 'openai', model: 'o3' } },
    attachments: [{ id: 'i1', mediaType: 'image/png', base64: 'AA==' }],
  });
}

const RESET = {
  intent: '',
  fullReview: false,
  result: null,
  error: null,
  streamingText: '',
  runtimeOverrides: {},
  attachments: [],
};

beforeEach(() => s().close());
afterEach(() => vi.useRealTimers());

describe('useComposerStore', () => {
  it('opens only from closed, with every field reset', () => {
    filled('closed');
    s().open(other);
    expect(s()).toMatchObject({ status: 'open', scope: other, ...RESET });
  });

  it.each<ComposerStatus>(['open', 'planning', 'writing', 'reviewing', 'ready', 'applying', 'applied', 'error'])(
    'open does nothing while %s',
    (status) => {
      filled(status);
      const before = { ...s() };
      s().open(other);
      expect(s()).toEqual(before);
    },
  );

  it('close resets everything, the overrides and images included', () => {
    filled('error');
    s().close();
    expect(s()).toMatchObject({ status: 'closed', scope: null, ...RESET });
  });

  it.each<[string, () => void, Partial<ReturnType<typeof s>>]>([
    [
      'beginPlanning',
      () => s().beginPlanning(true),
      { status: 'planning', fullReview: true, streamingText: '', error: null },
    ],
    ['beginWriting', () => s().beginWriting(), { status: 'writing', streamingText: '', error: 'old' }],
    ['beginReviewing', () => s().beginReviewing(), { status: 'reviewing', streamingText: '' }],
    ['appendStreamingText', () => s().appendStreamingText('de'), { streamingText: 'abcde' }],
    ['setReady', () => s().setReady(result), { status: 'ready', result, streamingText: '' }],
    ['setError', () => s().setError('boom'), { status: 'error', error: 'boom', streamingText: 'abc' }],
    ['beginApplying', () => s().beginApplying(), { status: 'applying', error: null }],
  ])('%s', (_, act, expected) => {
    filled('open');
    act();
    expect(s()).toMatchObject({ scope, intent: 'make it blue', ...expected });
  });

  it('keeps attachments and per-run overrides, and a removed override leaves the others', () => {
    s().open(scope);
    s().addAttachment({ id: 'a', mediaType: 'image/png', base64: 'AA==' });
    s().addAttachment({ id: 'b', mediaType: 'image/gif', base64: 'R0=' });
    s().removeAttachment('a');
    expect(s().attachments.map((a) => a.id)).toEqual(['b']);
    s().setRuntimeOverride('planner', { provider: 'openai', model: 'o3' });
    s().setRuntimeOverride('qa', { provider: 'anthropic', model: 'claude-3-5-haiku-20241022' });
    s().setRuntimeOverride('planner', null);
    expect(s().runtimeOverrides).toEqual({ qa: { provider: 'anthropic', model: 'claude-3-5-haiku-20241022' } });
    // The slot resolver reads this store first.
    expect(currentRoutingInputs().runtimeOverrides).toEqual({
      qa: { provider: 'anthropic', model: 'claude-3-5-haiku-20241022' },
    });
    s().clearRuntimeOverrides();
    expect(currentRoutingInputs().runtimeOverrides).toEqual({});
  });

  it('closes itself 1,500 ms after applied, unless it was closed and reopened meanwhile', () => {
    vi.useFakeTimers();
    filled('applying');
    s().setApplied();
    expect(s().status).toBe('applied');
    vi.advanceTimersByTime(APPLIED_CLOSE_MS - 1);
    expect(s().status).toBe('applied');
    vi.advanceTimersByTime(1);
    expect(s()).toMatchObject({ status: 'closed', scope: null });

    filled('applying');
    s().setApplied();
    vi.advanceTimersByTime(1000);
    s().close();
    s().open(other);
    vi.advanceTimersByTime(APPLIED_CLOSE_MS);
    expect(s()).toMatchObject({ status: 'open', scope: other });

    // A second apply within the first one's wait gets its own full 1,500 ms.
    filled('applying');
    s().setApplied();
    vi.advanceTimersByTime(1000);
    s().close();
    s().open(other);
    useComposerStore.setState({ status: 'applying' });
    s().setApplied();
    vi.advanceTimersByTime(600);
    expect(s().status).toBe('applied');
    vi.advanceTimersByTime(900);
    expect(s().status).toBe('closed');
  });
});
