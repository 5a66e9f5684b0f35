import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../settings/useSettingsStore';
import { fakeGitHost } from '../sourceControl/fakeGitHost';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';

const host = vi.hoisted(() => ({ current: null as null | ReturnType<typeof fakeGitHost> }));
vi.mock('../lib/hostCommands', async () => {
  const { fakeGitHost } = await import('../sourceControl/fakeGitHost');
  host.current = fakeGitHost();
  return { insideHost: true, hostCommands: host.current.hostCommands };
});

const { pruneCheckpoints, startCheckpointRetention, RETENTION_INTERVAL_MS } = await import('./retention');
const fake = host.current!;
const prunes = () => fake.calls.filter((c) => c.cmd === 'gitCheckpointPruneOlderThan').map((c) => c.args[0]);
const flush = () => vi.advanceTimersByTimeAsync(0);

let stop: (() => void) | null = null;
let logged: string[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  fake.on('gitCheckpointPruneOlderThan', () => 0);
  useWorkspaceStore.setState({ root: '/w' });
  useSettingsStore.setState({ checkpointRetentionDays: null });
  logged = [];
  vi.spyOn(console, 'log').mockImplementation((line: string) => void logged.push(line));
});
afterEach(() => {
  stop?.();
  stop = null;
  vi.useRealTimers();
  useWorkspaceStore.setState({ root: null });
});

describe('retention', () => {
  it('with the setting null no prune call is ever made: at start, on workspace change or on the timer', async () => {
    stop = startCheckpointRetention();
    useWorkspaceStore.setState({ root: '/other' });
    await vi.advanceTimersByTimeAsync(3 * RETENTION_INTERVAL_MS);
    expect(prunes()).toEqual([]);
  });

  it('set to 7: a prune at once, on every workspace change, on setting changes and every 24 hours', async () => {
    useSettingsStore.setState({ checkpointRetentionDays: 7 });
    stop = startCheckpointRetention();
    await flush();
    expect(prunes()).toEqual([7]);
    useWorkspaceStore.setState({ root: '/other' });
    await flush();
    expect(prunes()).toEqual([7, 7]);
    useWorkspaceStore.setState({ root: '/other' });
    useSettingsStore.setState({ checkpointRetentionDays: 7 });
    await flush();
    expect(prunes()).toEqual([7, 7]);
    useSettingsStore.setState({ checkpointRetentionDays: 3 });
    await flush();
    expect(prunes()).toEqual([7, 7, 3]);
    await vi.advanceTimersByTimeAsync(RETENTION_INTERVAL_MS - 1);
    expect(prunes()).toEqual([7, 7, 3]);
    await vi.advanceTimersByTimeAsync(1);
    expect(prunes()).toEqual([7, 7, 3, 3]);
    await vi.advanceTimersByTimeAsync(RETENTION_INTERVAL_MS);
    expect(prunes()).toEqual([7, 7, 3, 3, 3]);
  });

  it('stop ends all three triggers', async () => {
    useSettingsStore.setState({ checkpointRetentionDays: 7 });
    stop = startCheckpointRetention();
    await flush();
    stop();
    stop = null;
    useWorkspaceStore.setState({ root: '/other' });
    useSettingsStore.setState({ checkpointRetentionDays: 2 });
    await vi.advanceTimersByTimeAsync(2 * RETENTION_INTERVAL_MS);
    expect(prunes()).toEqual([7]);
  });

  it('a second start replaces the page timer of the first', async () => {
    useSettingsStore.setState({ checkpointRetentionDays: 5 });
    const first = startCheckpointRetention();
    const second = startCheckpointRetention();
    stop = () => (first(), second());
    await flush();
    fake.calls.length = 0;
    await vi.advanceTimersByTimeAsync(RETENTION_INTERVAL_MS);
    expect(prunes()).toEqual([5]);
  });

  it.each([
    [0, []],
    [3, ['[info] timemachine.retention: pruned 3 checkpoint(s) older than 7 days']],
  ])('a pass that deletes %i logs %j', async (count, lines) => {
    useSettingsStore.setState({ checkpointRetentionDays: 7 });
    fake.on('gitCheckpointPruneOlderThan', () => count);
    await pruneCheckpoints();
    expect(logged).toEqual(lines);
  });

  it('no workspace: no call; a failure is swallowed', async () => {
    useSettingsStore.setState({ checkpointRetentionDays: 7 });
    useWorkspaceStore.setState({ root: null });
    await pruneCheckpoints();
    expect(prunes()).toEqual([]);
    useWorkspaceStore.setState({ root: '/w' });
    fake.on('gitCheckpointPruneOlderThan', () => {
      throw 'locked';
    });
    await expect(pruneCheckpoints()).resolves.toBeUndefined();
    expect(logged).toEqual([]);
  });
});
