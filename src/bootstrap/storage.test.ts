import { afterEach, describe, expect, it } from 'vitest';
import { KEY_MASK, forgetSecretsForTests, rememberSecret } from '../lib/secretMask';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { conversationStorage, settingsStorage, type Settings } from './storage';

afterEach(removeFakeBridge);

describe('persistence objects', () => {
  const record = { workspace_root: null } as unknown as Settings;
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['settings load', () => settingsStorage.load(), 'settings_load', {}],
    ['settings save', () => settingsStorage.save(record), 'settings_save', { settings: record }],
    [
      'conversation save',
      () => conversationStorage.save('/w', []),
      'conversation_save',
      { workspaceRoot: '/w', messages: [] },
    ],
    [
      'conversation set aside',
      () => conversationStorage.setAside('/w'),
      'conversation_set_aside',
      { workspaceRoot: '/w' },
    ],
  ])('%s calls %s', async (_, run, cmd, args) => {
    const host = installFakeBridge(() => 'answer');
    await expect(run()).resolves.toBe('answer');
    expect(host.calls).toStrictEqual([{ cmd, args }]);
  });

  it('loads a conversation piece by piece, in order', async () => {
    const pieces = [
      [{ entry: { id: 'a', content: '' }, long: [['content']] }, { text: 'he' }],
      [{ text: 'llo', last: true }, { entry: 7 }],
    ];
    const host = installFakeBridge((cmd, args) =>
      cmd === 'conversation_read' ? { read: 'r1', pieces: 2 } : pieces[(args as { piece: number }).piece],
    );
    await expect(conversationStorage.load('/w')).resolves.toStrictEqual([{ id: 'a', content: 'hello' }, 7]);
    expect(host.calls).toStrictEqual([
      { cmd: 'conversation_read', args: { workspaceRoot: '/w' } },
      { cmd: 'conversation_read_piece', args: { read: 'r1', piece: 0 } },
      { cmd: 'conversation_read_piece', args: { read: 'r1', piece: 1 } },
    ]);
  });

  it('saves messages as the host can take them', async () => {
    const host = installFakeBridge(() => null);
    const deep: unknown[] = [];
    let at = deep;
    // 301 lists: the outer one and 300 inside it.
    for (let i = 0; i < 300; i++) at.push((at = []));
    const message = { id: 'm', role: 'assistant', content: 'a\ud800', card: { kind: 'plan', data: { deep } } };
    await conversationStorage.save('/w', [message]);
    const sent = (host.calls[0].args as { messages: { content: string; card: { data: { deep: unknown } } }[] })
      .messages[0];
    expect(sent.content).toBe('a\ufffd');
    let inner: unknown = sent.card.data.deep;
    let levels = 0;
    for (; Array.isArray(inner); levels++) inner = inner[0];
    // The message, its card, the data and the lists down to the limit; the rest as text.
    expect(levels).toBe(253 - 3);
    expect(inner).toBe(`${'['.repeat(301 - levels)}${']'.repeat(301 - levels)}`);
    expect(message.content).toBe('a\ud800');
  });

  it('passes the host failure text through', async () => {
    installFakeBridge(() => {
      throw 'disk full';
    });
    await expect(settingsStorage.save(record)).rejects.toBe('disk full');
  });
});

describe("conversation save and the user's keys", () => {
  afterEach(forgetSecretsForTests);

  it("sends every message with the configured key and key forms masked, leaving the chat's own messages alone", async () => {
    const key = 'my-gateway-key-8812';
    rememberSecret(key);
    const host = installFakeBridge(() => null);
    const clean = { id: 'a', role: 'user', content: 'hello' };
    const leaky = {
      id: 'b',
      role: 'assistant',
      content: `⚠ 401 bad key ${key}`,
      card: { kind: 'plan', data: { plan: { goal: `use Bearer ${'Ab1'.repeat(8)}` } } },
    };
    await conversationStorage.save('/w', [clean, leaky]);
    await conversationStorage.save('/w', [clean, leaky]);
    const sent = host.calls.map((c) => (c.args as { messages: unknown[] }).messages);
    for (const messages of sent) {
      expect(messages).toEqual([
        clean,
        {
          id: 'b',
          role: 'assistant',
          content: `⚠ 401 bad key ${KEY_MASK}`,
          card: { kind: 'plan', data: { plan: { goal: `use Bearer ${KEY_MASK}` } } },
        },
      ]);
    }
    expect(clean).toEqual({ id: 'a', role: 'user', content: 'hello' });
    expect(sent[1][1]).toBe(sent[0][1]);
    expect(leaky.content).toContain(key);
  });
});
