import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { ask, confirm, message, open, save } from './dialog';

afterEach(removeFakeBridge);

describe('dialog arguments', () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['message, bare', () => message('Saved'), 'plugin:dialog|message', { message: 'Saved', buttons: 'Ok' }],
    [
      'message with title and kind',
      () => message('Disk full', { title: 'Velmar', kind: 'error' }),
      'plugin:dialog|message',
      { message: 'Disk full', title: 'Velmar', kind: 'error', buttons: 'Ok' },
    ],
    [
      'confirm with default labels',
      () => confirm('Close folder?'),
      'plugin:dialog|message',
      { message: 'Close folder?', buttons: { ok: 'OK', cancel: 'Cancel' } },
    ],
    [
      'confirm with own labels',
      () =>
        confirm('Move to Applications?', { title: 'Velmar', kind: 'warning', okLabel: 'Move', cancelLabel: 'Not now' }),
      'plugin:dialog|message',
      {
        message: 'Move to Applications?',
        title: 'Velmar',
        kind: 'warning',
        buttons: { ok: 'Move', cancel: 'Not now' },
      },
    ],
    [
      'ask',
      () => ask('Discard?'),
      'plugin:dialog|message',
      { message: 'Discard?', buttons: { ok: 'Yes', cancel: 'No' } },
    ],
    ['open, bare', () => open(), 'plugin:dialog|open', {}],
    [
      'open a folder',
      () => open({ title: 'Open folder', directory: true, multiple: false, defaultPath: '/home/u' }),
      'plugin:dialog|open',
      { title: 'Open folder', directory: true, multiple: false, defaultPath: '/home/u' },
    ],
    [
      'open with an undefined option',
      () => open({ title: undefined, filters: [{ name: 'Text', extensions: ['txt'] }] }),
      'plugin:dialog|open',
      { filters: [{ name: 'Text', extensions: ['txt'] }] },
    ],
    ['save', () => save({ defaultPath: 'a.md' }), 'plugin:dialog|save', { defaultPath: 'a.md' }],
  ])('%s', async (_, run, cmd, args) => {
    const host = installFakeBridge();
    await run();
    expect(host.calls).toStrictEqual([{ cmd, args }]);
  });
});

describe('dialog answers', () => {
  it.each<[string, unknown, boolean]>([
    ['true', true, true],
    ['false', false, false],
    ['null (dismissed)', null, false],
  ])('confirm reads %s', async (_, answer, expected) => {
    installFakeBridge(() => answer);
    await expect(confirm('Move?', { okLabel: 'Move', cancelLabel: 'Not now' })).resolves.toBe(expected);
  });

  it.each<[unknown]>([[null], ['/w/project'], [['/a', '/b']]])('open resolves the host answer %j', async (answer) => {
    installFakeBridge(() => answer);
    await expect(open({ multiple: true })).resolves.toStrictEqual(answer);
  });
});
