// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import type { CodeIndexFeature } from '../workbench/features';
import { announceCodeIndex } from './chatStartup';
import { useChatStore } from './useChatStore';

function index(fields: Partial<CodeIndexFeature>): CodeIndexFeature {
  const state: CodeIndexFeature = {
    lastBuiltMs: 0,
    lastStats: null,
    error: null,
    lastAnnouncedBuildMs: 0,
    lastAnnouncedError: null,
    markAnnouncedBuild: (ms) => (state.lastAnnouncedBuildMs = ms),
    markAnnouncedError: (e) => (state.lastAnnouncedError = e),
    ...fields,
  };
  return state;
}

const cards = () =>
  useChatStore
    .getState()
    .messages.map((m) => (m.card?.kind === 'status' ? [m.card.data.tone, m.card.data.text] : m.card?.kind));

beforeEach(() => useChatStore.getState().reset());

describe('announceCodeIndex', () => {
  it.each([
    [
      'a build with changes, once',
      { lastBuiltMs: 5, lastStats: { added: 2, updated: 1, tokensBilled: 12345, costUsd: 0.0123 } },
      [['ok', `Indexed 3 new/changed files for semantic search · ${(12345).toLocaleString()} tokens · $0.0123`]],
    ],
    [
      'one changed file is singular',
      { lastBuiltMs: 5, lastStats: { added: 0, updated: 1, tokensBilled: 7, costUsd: 0 } },
      [['ok', 'Indexed 1 new/changed file for semantic search · 7 tokens · $0.0000']],
    ],
    [
      'a build that added and updated nothing',
      { lastBuiltMs: 5, lastStats: { added: 0, updated: 0, tokensBilled: 0, costUsd: 0 } },
      [],
    ],
    ['no build yet', { lastStats: { added: 4, updated: 0, tokensBilled: 1, costUsd: 1 } }, []],
    [
      'a missing embeddings key',
      { error: 'Embeddings client not configured (no key)' },
      [
        [
          'info',
          'Code search: using filename matching. For deeper semantic search across the codebase, add an OpenAI key in Settings → API Keys.',
        ],
      ],
    ],
    [
      'another error',
      { error: 'quota' },
      [['warn', 'Semantic-search index failed: quota. Planner will fall back to file-name guessing.']],
    ],
    [
      'an error that ends its own sentence',
      {
        error: 'Incorrect API key provided. You can find your API key at https://platform.openai.com/account/api-keys.',
      },
      [
        [
          'warn',
          'Semantic-search index failed: Incorrect API key provided. You can find your API key at https://platform.openai.com/account/api-keys. Planner will fall back to file-name guessing.',
        ],
      ],
    ],
  ])('%s', (_label, fields, expected) => {
    const state = index(fields);
    announceCodeIndex(state);
    announceCodeIndex(state);
    expect(cards()).toEqual(expected);
  });
});
