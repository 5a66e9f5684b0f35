// The real host with the real Secret Service (run under scripts/with-keyring.sh, as CI does).
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parse } from 'dotenv';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';

const keyring = !!process.env.DBUS_SESSION_BUS_ADDRESS;
let host: RealHost | null = null;
afterEach(async () => {
  await host?.stop();
  host = null;
});

async function open(files: Record<string, string> = {}) {
  host = await startRealHost({ files });
  vi.resetModules();
  const envVars = await import('./envVars');
  const identifier = await host.request<string>('plugin:app|identifier');
  return { host, root: host.root, ...envVars, service: envVars.envVarsService(identifier, host.root) };
}

const lookup = (service: string, account: string) => {
  const r = spawnSync('secret-tool', ['lookup', 'service', service, 'account', account], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout : null;
};
const mode = (path: string) => (statSync(path).mode & 0o777).toString(8);

describe.skipIf(!keyring)('secret variables in the keyring and .env.local', () => {
  it('stores each value in the keyring and writes a private, git-ignored .env.local that dotenv reads back', async () => {
    const { root, service, setEnvVar, listEnvVarNames, deleteEnvVar } = await open({ 'README.md': 'x\n' });
    execFileSync('git', ['init', '-q'], { cwd: root });
    // dotenv keeps the backslash of an escaped quote, so quotes are checked by the writer's own table.
    const values: Record<string, string> = {
      PLAIN: 'abc123',
      SPACED: 'two words',
      HASH: 'a # not a comment',
      EQ: 'k=v',
      DOLLAR: 'cost$5',
      MULTI: 'line one\nline two',
    };
    for (const [name, value] of Object.entries(values)) await setEnvVar(root, name, value);
    expect(await listEnvVarNames(root)).toEqual(Object.keys(values));
    for (const [name, value] of Object.entries(values)) expect(lookup(service, name)).toBe(value);

    const dotenv = join(root, '.env.local');
    expect(parse(readFileSync(dotenv))).toEqual(values);
    expect(mode(dotenv)).toBe('600');
    expect(readFileSync(join(root, '.gitignore'), 'utf8')).toBe(
      '# Added by Velmar — keep local secrets out of git.\n.env.local\n',
    );
    expect(spawnSync('git', ['check-ignore', '-q', '.env.local'], { cwd: root }).status).toBe(0);

    await deleteEnvVar(root, 'SPACED');
    expect(lookup(service, 'SPACED')).toBeNull();
    const { SPACED: _gone, ...rest } = values;
    expect(parse(readFileSync(dotenv))).toEqual(rest);
  });

  it("keeps an existing file's mode and its lines outside the block", async () => {
    const { root, setEnvVar } = await open({ '.env.local': 'MINE=1\n', '.gitignore': 'dist\n' });
    chmodSync(join(root, '.env.local'), 0o640);
    await setEnvVar(root, 'TOKEN', 's3cret');
    expect(mode(join(root, '.env.local'))).toBe('640');
    expect(parse(readFileSync(join(root, '.env.local')))).toEqual({ MINE: '1', TOKEN: 's3cret' });
    expect(readFileSync(join(root, '.gitignore'), 'utf8')).toBe(
      'dist\n# Added by Velmar — keep local secrets out of git.\n.env.local\n',
    );
  });

  it('never replaces a .env.local or .gitignore it cannot read', async () => {
    const { root, setEnvVar, service } = await open();
    const latin1 = Buffer.from('OLD=caf\xe9\n', 'latin1');
    writeFileSync(join(root, '.env.local'), latin1);
    mkdirSync(join(root, '.gitignore'));
    await setEnvVar(root, 'KEY', 'v');
    expect(lookup(service, 'KEY')).toBe('v');
    expect(readFileSync(join(root, '.env.local'))).toEqual(latin1);
    expect(statSync(join(root, '.gitignore')).isDirectory()).toBe(true);
  });

  it('refuses an invalid name before touching the keyring', async () => {
    const { root, setEnvVar, listEnvVarNames } = await open();
    await expect(setEnvVar(root, '9LIVES', 'x')).rejects.toThrow('Use letters, digits, and underscores only.');
    expect(await listEnvVarNames(root)).toEqual([]);
    expect(host!.calls.some((c) => c.cmd.startsWith('keychain_set'))).toBe(false);
  });
});
