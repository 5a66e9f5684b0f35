import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { conversationStorage, settingsStorage, type Settings } from './storage';

afterEach(removeFakeBridge);

describe('persistence objects', () => {
  const record = { workspace_root: null } as unknown as Settings;
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['settings load', () => settingsStorage.load(), 'settings_load', {}],
    ['settings save', () => settingsStorage.save(record), 'settings_save', { settings: record }],
    ['conversation load', () => conversationStorage.load('/w'), 'conversation_load', { workspaceRoot: '/w' }],
    [
      'conversation save',
      () => conversationStorage.save('/w', []),
      'conversation_save',
      { workspaceRoot: '/w', messages: [] },
    ],
  ])('%s calls %s', async (_, run, cmd, args) => {
    const host = installFakeBridge(() => 'answer');
    await expect(run()).resolves.toBe('answer');
    expect(host.calls).toStrictEqual([{ cmd, args }]);
  });

  it('passes the host failure text through', async () => {
    installFakeBridge(() => {
      throw 'disk full';
    });
    await expect(settingsStorage.save(record)).rejects.toBe('disk full');
  });
});
