import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

const gitEnv = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
const git = (root: string, ...args: string[]) =>
  execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@e', ...args], {
    cwd: root,
    env: gitEnv,
    encoding: 'utf8',
  });

// The wrappers against the real host and a real repository, with the git CLI as the oracle.
describe('agent writes through the real host', () => {
  it('refuses a write through a link into .git alike in the preview and the write, and a revert removes what the agent created', async () => {
    host = await startRealHost({ files: { 'a.txt': 'a\n' } });
    vi.resetModules();
    const { hostCommands } = await import('./hostCommands');
    const root = host.root;
    git(root, 'init', '-q');
    git(root, 'add', '-A');
    git(root, 'commit', '-q', '-m', 'base');
    symlinkSync('.git', join(root, 'cfg'));
    const config = readFileSync(join(root, '.git/config'), 'utf8');
    const { id } = await hostCommands.gitCheckpointCreate('patch');

    expect(await hostCommands.agentWriteCheck(['cfg/config', 'src/new.ts', '../x'])).toEqual([
      { path: 'cfg/config', error: 'refusing to write inside .git: cfg/config' },
      { path: 'src/new.ts', error: null },
      { path: '../x', error: expect.stringMatching(/escapes workspace/) },
    ]);
    await expect(hostCommands.writeFileAtomic('cfg/config', '[core]\n\tfsmonitor = "touch ran"\n', id)).rejects.toBe(
      'refusing to write inside .git: cfg/config',
    );
    expect(readFileSync(join(root, '.git/config'), 'utf8')).toBe(config);

    await hostCommands.writeFileAtomic('src/new.ts', 'export {};\n', id);
    await hostCommands.writeFileAtomic('src/kept.ts', 'export const k = 1;\n', id);
    await hostCommands.writeFileAtomic('a.txt', 'a, by the AI\n', id);
    writeFileSync(join(root, 'src/kept.ts'), 'export const k = 2; // mine\n');

    expect(await hostCommands.gitCheckpointRevert(id)).toEqual({
      removed: ['src/new.ts'],
      kept: [{ path: 'src/kept.ts', reason: 'changed since the AI wrote it' }],
    });
    expect(existsSync(join(root, 'src/new.ts'))).toBe(false);
    expect(readFileSync(join(root, 'a.txt'), 'utf8')).toBe('a\n');
    // The checkout stages what it writes back (the link, held by the checkpoint), as before.
    expect(git(root, 'status', '--porcelain', '-uall')).toBe('A  cfg\n?? src/kept.ts\n');
    // The editor's own save sends no checkpoint.
    await hostCommands.writeFileAtomic('notes.md', '# notes\n');
    expect(host.calls.at(-1)?.args).toEqual({ path: 'notes.md', contents: '# notes\n' });
  });
});
