import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge, removeFakeBridge } from '../test/fakeBridge';

// The router keeps per-page state, so every test gets a fresh copy of the module.
async function load() {
  vi.resetModules();
  return import('./event');
}

const hostCalls = (calls: { cmd: string; args: unknown }[]) =>
  calls.filter((c) => c.cmd.startsWith('plugin:event|')).map((c) => [c.cmd, c.args]);

describe('listen', () => {
  afterEach(removeFakeBridge);

  it('hands the handler the payload only, and only for its own name', async () => {
    const host = installFakeBridge();
    const { listen } = await load();
    const onChange = vi.fn();
    await listen('fs:change', onChange);

    host.deliver('pty:data', { id: 'x', data_b64: '' });
    host.deliver('fs:change', { kind: 'create', path: '/w/a.ts' });

    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0]).toEqual([{ kind: 'create', path: '/w/a.ts' }]);
  });

  it('asks the host once per name and lets go when the last listener leaves', async () => {
    const host = installFakeBridge();
    const { listen } = await load();
    const a = vi.fn();
    const b = vi.fn();
    const offA = await listen('pty:data', a);
    const offB = await listen('pty:data', b);
    expect(hostCalls(host.calls)).toEqual([['plugin:event|listen', { event: 'pty:data' }]]);

    await offA();
    await offA(); // a second call is a no-op, not a second release
    expect(hostCalls(host.calls)).toHaveLength(1);
    host.deliver('pty:data', 1);
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledWith(1);

    await offB();
    expect(hostCalls(host.calls)).toEqual([
      ['plugin:event|listen', { event: 'pty:data' }],
      ['plugin:event|unlisten', { event: 'pty:data' }],
    ]);
    host.deliver('pty:data', 2);
    expect(b).toHaveBeenCalledTimes(1);

    // Listening again after the release subscribes again.
    await listen('pty:data', a);
    expect(hostCalls(host.calls).at(-1)).toEqual(['plugin:event|listen', { event: 'pty:data' }]);
  });

  it('counts the same function listening twice as two listeners', async () => {
    const host = installFakeBridge();
    const { listen } = await load();
    const h = vi.fn();
    const off1 = await listen('preview:log', h);
    await listen('preview:log', h);
    host.deliver('preview:log', 'x');
    expect(h).toHaveBeenCalledTimes(2);
    await off1();
    host.deliver('preview:log', 'y');
    expect(h).toHaveBeenCalledTimes(3);
    expect(hostCalls(host.calls).map(([cmd]) => cmd)).not.toContain('plugin:event|unlisten');
  });

  it('shares one pending host subscription between listeners that arrive before it answers', async () => {
    const gate = deferred();
    const host = installFakeBridge((cmd) => (cmd === 'plugin:event|listen' ? gate.promise : null));
    const { listen } = await load();
    const first = listen('preview:url', vi.fn());
    const second = listen('preview:url', vi.fn());
    gate.resolve(null);
    await Promise.all([first, second]);
    expect(hostCalls(host.calls)).toEqual([['plugin:event|listen', { event: 'preview:url' }]]);
  });

  it('keeps a listener that joins while the previous one is leaving', async () => {
    const host = installFakeBridge();
    const { listen } = await load();
    const off = await listen('fs:change', vi.fn());
    const late = vi.fn();
    const joining = listen('fs:change', late);
    await off();
    await joining;
    host.deliver('fs:change', { kind: 'modify', path: '/w' });
    expect(late).toHaveBeenCalledTimes(1);
    expect(hostCalls(host.calls).map(([cmd]) => cmd)).toEqual(['plugin:event|listen']);
  });

  it('rejects with the host text and leaves no listener when the host refuses', async () => {
    let refuse = true;
    const host = installFakeBridge((cmd) => {
      if (cmd === 'plugin:event|listen' && refuse) throw 'event not allowed';
      return null;
    });
    const { listen } = await load();
    const h = vi.fn();
    await expect(listen('uat:event', h)).rejects.toBe('event not allowed');
    host.deliver('uat:event', {});
    expect(h).not.toHaveBeenCalled();
    expect(hostCalls(host.calls).map(([cmd]) => cmd)).toEqual(['plugin:event|listen']);

    // The failure is not remembered: the next listen asks the host again.
    refuse = false;
    await listen('uat:event', h);
    host.deliver('uat:event', { run_id: 'r' });
    expect(h).toHaveBeenCalledWith({ run_id: 'r' });
    expect(hostCalls(host.calls)).toHaveLength(2);
  });

  it('asks the host again for a retry made while other listeners of a failed name still settle', async () => {
    let refusals = 1;
    const host = installFakeBridge((cmd) => {
      if (cmd === 'plugin:event|listen' && refusals-- > 0) throw 'busy';
      return null;
    });
    const { listen } = await load();
    const h = vi.fn();
    let retry: Promise<unknown> | undefined;
    const first = listen('pty:data', vi.fn()).catch(() => {
      retry = listen('pty:data', h);
    });
    const second = listen('pty:data', vi.fn()).catch(() => {});
    await Promise.all([first, second]);
    await retry;
    host.deliver('pty:data', 'ok');
    expect(h).toHaveBeenCalledWith('ok');
    expect(hostCalls(host.calls).map(([cmd]) => cmd)).toEqual(['plugin:event|listen', 'plugin:event|listen']);
  });

  it('routes every name through one subscription to the bridge', async () => {
    const host = installFakeBridge();
    const { listen } = await load();
    await listen('fs:change', vi.fn());
    await listen('pty:exit', vi.fn());
    await listen('pty:data', vi.fn());
    expect(host.bridge.subscribe).toHaveBeenCalledTimes(1);
  });

  it('delivers to the remaining handlers when one throws', async () => {
    const host = installFakeBridge();
    const { listen } = await load();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    await listen('pty:exit', () => {
      throw new Error('bad handler');
    });
    await listen('pty:exit', after);
    host.deliver('pty:exit', { id: 'p', code: null });
    expect(after).toHaveBeenCalledWith({ id: 'p', code: null });
    expect(consoleError).toHaveBeenCalledTimes(1);
  });

  it('rejects with a plain string outside the host', async () => {
    removeFakeBridge();
    const { listen } = await load();
    await expect(listen('fs:change', vi.fn())).rejects.toBe('not running inside the desktop host');
  });
});

describe('emit', () => {
  beforeEach(removeFakeBridge);

  it.each([
    ['with a payload', { a: 1 }, { event: 'x:y', payload: { a: 1 } }],
    ['with null', null, { event: 'x:y', payload: null }],
    ['without a payload', undefined, { event: 'x:y' }],
  ])('sends the event %s', async (_, payload, args) => {
    const host = installFakeBridge();
    const { emit } = await load();
    await emit('x:y', payload);
    expect(host.calls).toStrictEqual([{ cmd: 'plugin:event|emit', args }]);
  });
});
