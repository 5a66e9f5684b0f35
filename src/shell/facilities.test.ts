import { afterEach, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import * as app from './app';
import { invoke } from './core';
import * as os from './os';
import * as proc from './process';

afterEach(removeFakeBridge);

it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
  ['os.platform', os.platform, 'plugin:os|platform', {}],
  ['os.arch', os.arch, 'plugin:os|arch', {}],
  ['os.family', os.family, 'plugin:os|family', {}],
  ['os.type', os.type, 'plugin:os|os_type', {}],
  ['os.version', os.version, 'plugin:os|version', {}],
  ['os.locale', os.locale, 'plugin:os|locale', {}],
  ['process.relaunch', proc.relaunch, 'plugin:process|restart', {}],
  ['process.exit', () => proc.exit(3), 'plugin:process|exit', { code: 3 }],
  ['process.exit default', () => proc.exit(), 'plugin:process|exit', { code: 0 }],
  ['app.getName', app.getName, 'plugin:app|name', {}],
  ['app.getVersion', app.getVersion, 'plugin:app|version', {}],
  ['app.getIdentifier', app.getIdentifier, 'plugin:app|identifier', {}],
])('%s', async (_, run, cmd, args) => {
  const host = installFakeBridge(() => 'answer');
  await expect(run()).resolves.toBe('answer');
  expect(host.calls).toStrictEqual([{ cmd, args }]);
});

it('invoke rejects with a plain string when there is no bridge', async () => {
  removeFakeBridge();
  await expect(invoke('get_workspace')).rejects.toBe('not running inside the desktop host');
});
