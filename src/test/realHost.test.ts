import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from './realHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

async function start(options: Parameters<typeof startRealHost>[0] = {}) {
  host = await startRealHost(options);
  vi.resetModules();
  const commands = await import('../lib/hostCommands');
  const events = await import('../shell/event');
  return { ...commands, ...events, host };
}

describe('the real host for UI tests', () => {
  it('answers the typed wrappers from the real file commands, in the host order, and records each call', async () => {
    const { hostCommands, host } = await start({
      files: { 'b.txt': 'bee', 'A.txt': 'ay', 'src/main.ts': 'export {};\n' },
      dirs: ['docs'],
    });
    expect(host.root).toMatch(/\/workspace$/);
    const listing = await hostCommands.readDir(host.root);
    expect(listing.map((e) => [e.name, e.is_dir])).toEqual([
      ['docs', true],
      ['src', true],
      ['A.txt', false],
      ['b.txt', false],
    ]);
    expect(await hostCommands.readFile(`${host.root}/src/main.ts`)).toBe('export {};\n');
    await expect(hostCommands.readFile(`${host.root}/../outside`)).rejects.toMatch(/escapes workspace/);
    await expect(hostCommands.readFile(`${host.root}/missing.txt`)).rejects.toMatch(/No such file or directory/);

    expect(host.calls.map((c) => [c.cmd, c.args?.path])).toEqual([
      ['read_dir', host.root],
      ['read_file', `${host.root}/src/main.ts`],
      ['read_file', `${host.root}/../outside`],
      ['read_file', `${host.root}/missing.txt`],
    ]);
    expect(host.calls[1].outcome).toEqual({ ok: true, value: 'export {};\n' });
    expect(host.calls[3].outcome).toMatchObject({ ok: false, error: expect.stringMatching(/No such file/) });
  });

  it('delivers host events only while the page listens, through the shared subscription', async () => {
    const { listen, emit, host } = await start();
    const seen: unknown[] = [];
    const unlisten = await listen('probe:ping', (p) => seen.push(p));
    await emit('probe:ping', { n: 1 });
    // The emit's answer is written after its event line, so the event has arrived.
    expect(seen).toEqual([{ n: 1 }]);
    await unlisten();
    await emit('probe:ping', { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
    expect(host.events).toEqual([{ name: 'probe:ping', payload: { n: 1 } }]);
    expect(host.calls.map((c) => c.cmd)).toEqual([
      'plugin:event|listen',
      'plugin:event|emit',
      'plugin:event|unlisten',
      'plugin:event|emit',
    ]);
  });

  it('sends the workspace watcher events of real file changes', async () => {
    const { hostCommands, listenHostEvent, host } = await start({ files: { 'a.txt': 'a' } });
    let changed!: (c: unknown) => void;
    const change = new Promise<unknown>((done) => {
      changed = done;
    });
    await listenHostEvent('fs:change', (c) => changed(c));
    await hostCommands.watchWorkspace();
    writeFileSync(join(host.root, 'new.txt'), 'n');
    // The watcher names the workspace root once a burst of changes settles.
    expect(await change).toEqual({ kind: 'modify', path: host.root });
  });

  it('runs captured commands in a login shell whose PATH starts with the test tools', async () => {
    const bin = mkdtempSync(join(tmpdir(), 'velmar-tools-'));
    writeFileSync(join(bin, 'velmar-probe'), '#!/bin/sh\necho "probe in $PWD"; echo oops >&2; exit 3\n');
    chmodSync(join(bin, 'velmar-probe'), 0o755);
    try {
      const { hostCommands, host } = await start({ toolDirs: [bin] });
      const out = await hostCommands.runCommandCapture('velmar-probe');
      expect(out).toEqual({ stdout: `probe in ${host.root}\n`, stderr: 'oops\n', exit_code: 3 });
    } finally {
      rmSync(bin, { recursive: true, force: true });
    }
  });

  it('refuses shell facilities that need a window, and ends cleanly while a command is pending', async () => {
    const { hostCommands, host } = await start();
    const { invoke } = await import('../shell/core');
    await expect(invoke('plugin:window|set_title', { title: 'x' })).rejects.toMatch(
      /not available without a window|not allowed/,
    );
    const slow = hostCommands.runCommandCapture('sleep 0.2; echo late');
    await host.stop();
    await expect(slow).resolves.toMatchObject({ stdout: 'late\n', exit_code: 0 });
  });
});
