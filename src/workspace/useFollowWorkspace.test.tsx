import type { FsChange } from '../lib/hostCommands';
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitFsChange } from './fsEvents';
import { FOLLOW_QUIET_MS, useFollowWorkspace } from './useFollowWorkspace';
import { useWorkspaceStore } from './useWorkspaceStore';

const change = (path: string): FsChange => ({ path, kind: 'modify' });

beforeEach(() => {
  vi.useFakeTimers();
  useWorkspaceStore.setState({ root: '/w' });
});
afterEach(() => vi.useRealTimers());

describe('useFollowWorkspace', () => {
  it('refreshes when shown, once per burst of file events, on another folder, and never once gone', () => {
    const refresh = vi.fn();
    const view = renderHook(() => useFollowWorkspace(refresh));
    expect(refresh).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 20; i++) {
      act(() => emitFsChange(change(`/w/f${i}`)));
      act(() => void vi.advanceTimersByTime(FOLLOW_QUIET_MS - 10));
    }
    expect(refresh).toHaveBeenCalledTimes(1);
    act(() => void vi.advanceTimersByTime(10));
    expect(refresh).toHaveBeenCalledTimes(2);
    act(() => useWorkspaceStore.setState({ root: '/other' }));
    expect(refresh).toHaveBeenCalledTimes(3);
    act(() => emitFsChange(change('/other/a')));
    view.unmount();
    act(() => void vi.advanceTimersByTime(FOLLOW_QUIET_MS * 2));
    act(() => emitFsChange(change('/other/b')));
    act(() => void vi.advanceTimersByTime(FOLLOW_QUIET_MS * 2));
    expect(refresh).toHaveBeenCalledTimes(3);
  });

  it('without a folder does nothing, and follows only the events it is given to', () => {
    useWorkspaceStore.setState({ root: null });
    const refresh = vi.fn();
    renderHook(() => useFollowWorkspace(refresh, 50, (c) => !c.path.includes('/.velmar/')));
    act(() => emitFsChange(change('/w/a')));
    act(() => void vi.advanceTimersByTime(100));
    expect(refresh).not.toHaveBeenCalled();
    act(() => useWorkspaceStore.setState({ root: '/w' }));
    expect(refresh).toHaveBeenCalledTimes(1);
    act(() => emitFsChange(change('/w/.velmar/baseline.json')));
    act(() => void vi.advanceTimersByTime(100));
    expect(refresh).toHaveBeenCalledTimes(1);
    act(() => emitFsChange(change('/w/src/a.ts')));
    act(() => void vi.advanceTimersByTime(100));
    expect(refresh).toHaveBeenCalledTimes(2);
  });
});
