// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PtyData } from '../lib/hostCommands';
import { deferred } from '../test/fakeBridge';
import {
  commandWithMarker,
  LIMIT_MESSAGE,
  scaffoldScript,
  markerPattern,
  ScaffoldRun,
  stoppedMessage,
  visibleLog,
  type ScaffoldDeps,
  type ScaffoldView,
} from './scaffold';

const job = {
  name: 'demo',
  parent: '/home/u/Projects',
  target: '/home/u/Projects/demo',
  command: "npx -y create-vite@latest 'demo'",
};
const b64 = (t: string) => btoa(String.fromCharCode(...new TextEncoder().encode(t)));

function setup(over: Partial<ScaffoldDeps> = {}) {
  const spawn = deferred<{ id: string }>();
  const handlers = new Set<(e: PtyData) => void>();
  const files = new Set<string>();
  const deps: ScaffoldDeps = {
    createDirUnscoped: vi.fn(async () => null),
    pathExistsUnscoped: vi.fn(async (p: string) => files.has(p)),
    ptySpawn: vi.fn(() => spawn.promise),
    ptyWrite: vi.fn(async () => null),
    ptyKill: vi.fn(async () => null),
    ptyAck: vi.fn(async () => null),
    onData: vi.fn(async (h: (e: PtyData) => void) => (handlers.add(h), () => handlers.delete(h))),
    openFolder: vi.fn(async () => null),
    showTerminalTab: vi.fn(),
    makeNonce: () => 'N1',
    ...over,
  };
  let log = '';
  const view = {
    setStatus: vi.fn(),
    setLog: vi.fn((u: (l: string) => string) => void (log = u(log))),
    setError: vi.fn(),
    setBusy: vi.fn(),
    done: vi.fn(),
  } satisfies ScaffoldView;
  return {
    deps,
    view,
    spawn,
    files,
    log: () => log,
    listeners: () => handlers.size,
    out: (id: string, text: string) => handlers.forEach((h) => h({ id, data_b64: b64(text) })),
    outText: (id: string, text: string) => handlers.forEach((h) => h({ id, data: text })),
  };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('the marker', () => {
  it('is not contained in the echo of the typed line, only in what printf prints', () => {
    const line = commandWithMarker('npx x', 'N1');
    expect(markerPattern('N1').test(line)).toBe(false);
    expect(markerPattern('N1').exec('\n__velmar_done_N1 0\n')?.[1]).toBe('0');
    expect(line).toMatch(/^echo [A-Za-z0-9+/=]+ \| base64 -d \| \/bin\/sh\n$/);
  });

  it("is left out of the log the user reads, and the generator's own lines stay", () => {
    // What the terminal shows: prompt, the echo of the typed line, the output, the marker line.
    const typed = commandWithMarker("npx -y create-vite@latest 'my app'", 'aB3_x');
    const log = `$ ${typed.replace('\n', '\r\n')}Scaffolding project\r\nDone.\r\n\r\n__velmar_done_aB3_x 0\r\n$ `;
    expect(visibleLog(log)).toBe("$ npx -y create-vite@latest 'my app'\r\nScaffolding project\r\nDone.\r\n\r\n$ ");
    expect(visibleLog('no marker here\n')).toBe('no marker here\n');
  });
});

describe('the typed line', () => {
  it('runs the generator with CI set and no input, so that no prompt can wait for an answer', () => {
    expect(scaffoldScript("npx -y create-vite@latest 'demo' --no-interactive", 'N1')).toBe(
      `CI=1 npx -y create-vite@latest 'demo' --no-interactive </dev/null; printf '\\n%s_%s %s\\n' __velmar_done N1 "$?"`,
    );
  });

  it.each([
    [
      true,
      'Stopped. The project was not created. /p/demo is left on disk with what the generator wrote so far; delete it before using this name again.',
    ],
    [false, 'Stopped. The project was not created, and nothing was left on disk.'],
  ])('Stop with a folder left on disk: %s', (left, text) => expect(stoppedMessage('/p/demo', left)).toBe(text));
});

describe('ScaffoldRun', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('refuses an existing target before starting a session', async () => {
    const t = setup();
    t.files.add(job.target);
    await new ScaffoldRun(t.deps, t.view).start(job);
    expect(t.view.setError).toHaveBeenLastCalledWith(
      'A folder named "demo" already exists at /home/u/Projects. Pick a different name or location.',
    );
    expect(t.deps.ptySpawn).not.toHaveBeenCalled();
    expect(t.view.setBusy).toHaveBeenLastCalledWith(false);
  });

  it('keeps the session while the generator runs after package.json appears, opens once it has finished', async () => {
    const t = setup();
    const done = new ScaffoldRun(t.deps, t.view).start(job);
    await flush();
    expect(t.deps.showTerminalTab).toHaveBeenCalled();
    expect(t.deps.ptySpawn).toHaveBeenCalledWith({ cwd: job.parent, cols: 100, rows: 30 });
    t.spawn.resolve({ id: 's1' });
    await flush();
    expect(t.deps.ptyWrite).toHaveBeenCalledWith('s1', commandWithMarker(job.command, 'N1'));
    t.files.add(`${job.target}/package.json`);
    t.out('s1', '\x1b[1mInstalling\x1b[0m packages…\n');
    t.out('other', 'not ours\n');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.deps.ptyKill).not.toHaveBeenCalled();
    expect(t.deps.openFolder).not.toHaveBeenCalled();
    // The marker split over a chunk sent as text and one sent as bytes.
    t.outText('s1', '\n__velmar_do');
    t.out('s1', 'ne_N1 0\n');
    await done;
    // Each of its own chunks is reported taken in, so the host keeps sending.
    expect(t.deps.ptyAck).toHaveBeenCalledTimes(3);
    expect(t.deps.ptyAck).toHaveBeenCalledWith('s1', 1);
    expect(t.deps.ptyKill).toHaveBeenCalledWith('s1');
    expect(t.deps.openFolder).toHaveBeenCalledWith(job.target);
    expect(t.view.done).toHaveBeenCalled();
    expect(t.log()).toContain('Installing packages…');
    expect(t.log()).not.toContain('not ours');
    expect(t.listeners()).toBe(0);
  });

  it('a failing generator shows its exit code and opens nothing', async () => {
    const t = setup();
    const done = new ScaffoldRun(t.deps, t.view).start(job);
    t.spawn.resolve({ id: 's1' });
    await flush();
    t.out('s1', 'npm ERR! boom\n__velmar_done_N1 1\n');
    await done;
    expect(t.view.setError).toHaveBeenLastCalledWith('The generator failed (exit code 1). Its last lines are below.');
    expect(t.deps.openFolder).not.toHaveBeenCalled();
    expect(t.log()).toContain('npm ERR! boom');
  });

  it('after five minutes shows the limit message and leaves the session running', async () => {
    const t = setup();
    const done = new ScaffoldRun(t.deps, t.view).start(job);
    t.spawn.resolve({ id: 's1' });
    await flush();
    await vi.advanceTimersByTimeAsync(300_000);
    await done;
    expect(t.view.setError).toHaveBeenLastCalledWith(LIMIT_MESSAGE);
    expect(t.deps.ptyKill).not.toHaveBeenCalled();
  });

  it('Stop while the session starts kills it as soon as its id arrives', async () => {
    const t = setup();
    const run = new ScaffoldRun(t.deps, t.view);
    const done = run.start(job);
    await flush();
    run.cancel();
    t.spawn.resolve({ id: 's1' });
    await done;
    expect(t.deps.ptyKill).toHaveBeenCalledWith('s1');
    expect(t.deps.ptyWrite).not.toHaveBeenCalled();
  });

  it('Stop while the generator runs kills the session and reports nothing', async () => {
    const t = setup();
    const run = new ScaffoldRun(t.deps, t.view);
    const done = run.start(job);
    t.spawn.resolve({ id: 's1' });
    await flush();
    run.cancel();
    await done;
    expect(t.deps.ptyKill).toHaveBeenCalledWith('s1');
    expect(t.view.setError).not.toHaveBeenCalledWith(expect.stringMatching(/./));
  });

  it('a spawn failure becomes the error', async () => {
    const t = setup();
    const done = new ScaffoldRun(t.deps, t.view).start(job);
    t.spawn.reject('no shell');
    await done;
    expect(t.view.setError).toHaveBeenLastCalledWith('no shell');
    expect(t.view.setBusy).toHaveBeenLastCalledWith(false);
  });
});
