// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  AGENT_SLOTS,
  ANTHROPIC_MODELS,
  OPENAI_MODELS,
  SLOT_DEFAULT_PROVIDERS,
  findModel,
  visionModelFor,
} from './modelCatalog';
import type { ProviderId } from './types';

describe('model catalogues', () => {
  it('hold the models in their order', () => {
    expect(ANTHROPIC_MODELS.map((m) => m.id)).toEqual([
      'claude-opus-4-20250514',
      'claude-3-7-sonnet-20250219',
      'claude-3-5-haiku-20241022',
    ]);
    expect(OPENAI_MODELS.map((m) => m.id)).toEqual(['gpt-4o', 'gpt-4.1', 'gpt-4o-mini', 'o3', 'o4-mini']);
  });

  it('map every slot to its default provider', () => {
    expect(AGENT_SLOTS.map((s) => s.slot)).toEqual(['planner', 'implementer', 'reviewer', 'security', 'qa']);
    expect(SLOT_DEFAULT_PROVIDERS).toEqual({
      planner: 'anthropic',
      implementer: 'openai',
      reviewer: 'anthropic',
      security: 'anthropic',
      qa: 'anthropic',
    });
  });

  it.each([
    ['gpt-4.1', 'GPT-4.1'],
    ['claude-3-5-haiku-20241022', 'Claude 3.5 Haiku'],
    ['o3', 'o3 (reasoning)'],
  ])('findModel(%s) finds %s', (id, label) => {
    expect(findModel(id)?.label).toBe(label);
  });

  it('findModel of an unknown id is null', () => {
    expect(findModel('gpt-2')).toBeNull();
  });

  const vision: [string, ProviderId, string | null][] = [
    ['o3', 'openai', 'gpt-4o'],
    ['gpt-4.1', 'openai', 'gpt-4.1'],
    ['o4-mini', 'openai', 'o4-mini'],
    ['not-a-model', 'openai', 'gpt-4o'],
    ['not-a-model', 'anthropic', 'claude-opus-4-20250514'],
    ['claude-3-5-haiku-20241022', 'anthropic', 'claude-3-5-haiku-20241022'],
  ];
  it.each(vision)('visionModelFor(%s, %s) is %s', (id, provider, expected) => {
    expect(visionModelFor(id, provider)).toBe(expected);
  });
});
