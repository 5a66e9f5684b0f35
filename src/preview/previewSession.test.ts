// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakePreviewHost } from './fakePreviewHost';

const host = fakePreviewHost();
vi.mock('../lib/hostCommands', () => ({
  insideHost: true,
  hostCommands: host.hostCommands,
  listenHostEvent: (n: string, h: never) => host.listenHostEvent(n, h),
}));

const {
  acquirePreviewEvents,
  resetPreviewOnFolderSwitch,
  startDetectedPreview,
  startPreview,
  stopPreview,
  resetPreviewForClose,
} = await import('./previewSession');
const { create } = await import('zustand');
const { MAX_LOG_LINES, usePreviewStore } = await import('./usePreviewStore');

const flush = () => new Promise((r) => setTimeout(r, 0));

// Released after each test, so one failing test leaves no subscription behind for the next.
const held: (() => void)[] = [];
const hold = () => {
  const release = acquirePreviewEvents();
  held.push(release);
  return release;
};
afterEach(() => held.splice(0).forEach((r) => r()));

beforeEach(() => {
  usePreviewStore.setState({ id: null, url: null, logs: [], running: false });
  Object.assign(host.state, {
    detected: { name: 'vite', dev_command: 'npm run dev', port_hint: 5173 },
    detectError: null,
    startError: null,
    holdListens: false,
    calls: [],
  });
  host.state.duringStart = () => {};
});

describe('usePreviewStore log', () => {
  it('keeps the newest 2,000 lines: the 2,001st drops the first', () => {
    const s = usePreviewStore.getState();
    for (let i = 1; i <= MAX_LOG_LINES + 1; i++) s.appendLog(`line ${i}`);
    const { logs } = usePreviewStore.getState();
    expect(logs.length).toBe(MAX_LOG_LINES);
    expect(logs[0]).toBe('line 2');
    expect(logs.at(-1)).toBe(`line ${MAX_LOG_LINES + 1}`);
  });

  it('setRunning without an id clears the id', () => {
    usePreviewStore.getState().setRunning(true, 'p9');
    expect(usePreviewStore.getState()).toMatchObject({ running: true, id: 'p9' });
    usePreviewStore.getState().setRunning(false);
    expect(usePreviewStore.getState()).toMatchObject({ running: false, id: null });
  });
});

describe('preview session events', () => {
  it('keeps the URL and the lines that the host sends before preview_start answers', async () => {
    const release = hold();
    host.state.duringStart = (id) => {
      host.emit('preview:log', { id, stream: 'stdout', line: 'VITE v6 ready' });
      host.emit('preview:url', { id, url: 'http://localhost:5173/' });
      host.emit('preview:log', { id: 'someone-else', stream: 'stdout', line: 'not ours' });
    };
    expect(await startPreview('npm run dev', 'vite')).toBeNull();
    expect(usePreviewStore.getState()).toMatchObject({
      id: 'p' + (host.state.nextId - 1),
      running: true,
      url: 'http://localhost:5173/',
      logs: ['VITE v6 ready'],
    });
    release();
  });

  it('subscribes before it calls preview_start, even when the subscription is slow', async () => {
    host.state.holdListens = true;
    host.state.duringStart = (id) => host.emit('preview:url', { id, url: 'http://localhost:3000/' });
    const started = startPreview('npm start', 'manual');
    await flush();
    expect(host.state.calls.some(([c]) => c === 'previewStart')).toBe(false);
    host.releaseListens();
    expect(await started).toBeNull();
    expect(usePreviewStore.getState().url).toBe('http://localhost:3000/');
  });

  it('ignores other sessions and follows its own once running', async () => {
    const release = hold();
    await startPreview('npm run dev', 'vite');
    const { id } = usePreviewStore.getState();
    host.emit('preview:log', { id: 'old', stream: 'stdout', line: 'stale' });
    host.emit('preview:url', { id: 'old', url: 'http://localhost:1/' });
    host.emit('preview:log', { id, stream: 'stdout', line: 'fresh' });
    expect(usePreviewStore.getState()).toMatchObject({ logs: ['fresh'], url: null });
    release();
  });

  it('releases a subscription that completes after the pane let go of it', async () => {
    host.state.holdListens = true;
    const release = hold();
    release();
    host.releaseListens();
    await flush();
    expect(host.count('preview:log')).toBe(0);
    expect(host.count('preview:url')).toBe(0);
  });

  it('holds one pair of subscriptions for any number of holders', async () => {
    const a = hold();
    const b = hold();
    await flush();
    expect(host.count('preview:url')).toBe(1);
    a();
    await flush();
    expect(host.count('preview:url')).toBe(1);
    b();
    await flush();
    expect(host.count('preview:url')).toBe(0);
  });
});

describe('starting and stopping', () => {
  it.each([
    ['nothing detected', () => (host.state.detected = null), { kind: 'no_framework' }],
    [
      'a malformed package.json',
      () => (host.state.detectError = 'package.json: expected value at line 1'),
      { kind: 'spawn_failed', message: 'package.json: expected value at line 1' },
    ],
    [
      'the shell cannot start',
      () => (host.state.startError = 'spawn failed: no pty'),
      { kind: 'spawn_failed', message: 'spawn failed: no pty' },
    ],
  ])('%s', async (_n, arrange, want) => {
    arrange();
    expect(await startDetectedPreview()).toEqual(want);
    expect(usePreviewStore.getState().running).toBe(false);
  });

  it('starts the detected command under the framework name', async () => {
    await startDetectedPreview();
    expect(host.state.calls).toContainEqual(['previewStart', 'npm run dev', 'vite']);
  });

  it('stop keeps the log and clears the URL; starting again clears the log', async () => {
    const release = hold();
    await startPreview('npm run dev', 'vite');
    const { id } = usePreviewStore.getState();
    host.emit('preview:log', { id, stream: 'stdout', line: 'ready' });
    host.emit('preview:url', { id, url: 'http://localhost:5173/' });
    await stopPreview();
    expect(host.state.calls).toContainEqual(['previewStop', id]);
    expect(usePreviewStore.getState()).toMatchObject({ running: false, id: null, url: null, logs: ['ready'] });
    await startPreview('npm run dev', 'vite');
    expect(usePreviewStore.getState().logs).toEqual([]);
    await resetPreviewForClose();
    expect(usePreviewStore.getState()).toMatchObject({ running: false, logs: [] });
    release();
  });

  it('stop without a session calls nothing', async () => {
    await stopPreview();
    expect(host.state.calls).toEqual([]);
  });
});

describe('switching folders', () => {
  it("stops the old project's dev server when another folder opens, and only then", async () => {
    const workspace = create<{ root: string | null }>(() => ({ root: null }));
    const stop = resetPreviewOnFolderSwitch(workspace);
    await startPreview('npm run dev', 'vite');
    const { id } = usePreviewStore.getState();
    workspace.setState({ root: '/p/a' });
    workspace.setState({ root: '/p/a' });
    expect(host.state.calls).not.toContainEqual(['previewStop', id]);
    workspace.setState({ root: '/p/b' });
    await flush();
    expect(host.state.calls).toContainEqual(['previewStop', id]);
    expect(usePreviewStore.getState()).toMatchObject({ running: false, url: null, logs: [] });
    // A close runs the close steps on its own; the watcher stays out of it.
    await startPreview('npm run dev', 'vite');
    const second = usePreviewStore.getState().id;
    workspace.setState({ root: null });
    await flush();
    expect(host.state.calls).not.toContainEqual(['previewStop', second]);
    stop();
  });
});
