// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { keysToSave, refusedKey } from './useKeyStoreStatus';

const stored = { anthropic: 'sk-ant-old', openai: null };
const typed = { anthropic: 'sk-ant-new', openai: null };

describe('keysToSave and refusedKey', () => {
  it.each([
    ['no refusal: the typed keys', typed, null, typed, null],
    [
      'a refusal of exactly the typed keys: the stored ones, and the key is refused',
      typed,
      typed,
      stored,
      'sk-ant-new',
    ],
    [
      'typed again since the refusal: the new keys, nothing refused',
      { anthropic: 'sk-ant-third', openai: null },
      typed,
      { anthropic: 'sk-ant-third', openai: null },
      null,
    ],
    [
      'a refused removal: the stored key stays, the removal is refused',
      { anthropic: null, openai: null },
      { anthropic: null, openai: null },
      stored,
      '',
    ],
  ] as const)('%s', (_, current, refusedKeys, saved, refused) => {
    const status = { stored, refusal: refusedKeys ? { keys: refusedKeys, message: 'keychain set: Cancelled' } : null };
    expect(keysToSave(current, status)).toEqual(saved);
    expect(refusedKey(current, 'anthropic', status)).toBe(refused);
    expect(refusedKey(current, 'openai', status)).toBeNull();
  });
});
