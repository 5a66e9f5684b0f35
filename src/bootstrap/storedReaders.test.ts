// Every reader of a stored file takes whatever JSON the file holds: nothing it can be given
// throws, and what it answers has the types its users rely on.
import fc from 'fast-check';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { isStackNode, normalizeArchitectDoc, readEntities, readRelationships } from '../architect/architectDoc';
import { renderArchitectSection } from '../architect/architectSection';
import { normalizeProjectSettings } from '../ai/projectSettings';
import { isProviderId } from '../ai/types';
import { registerRestoredCards } from '../chat/runState';
import { useSettingsStore } from '../settings/useSettingsStore';
import { chatSignature, settingsSignature } from './bootstrap';
import { readSettings } from './settingsReader';
import { readStoredMessages } from './storedMessages';

afterEach(() => vi.restoreAllMocks());

// Any JSON, and JSON shaped like each file with any value under its keys, which plain random
// JSON would hardly ever reach.
const anyJson = fc.jsonValue({ maxDepth: 4 });
const shaped = (keys: readonly string[], inner: fc.Arbitrary<unknown> = anyJson) =>
  fc.dictionary(
    fc.constantFrom(...keys),
    fc.oneof(inner, fc.dictionary(fc.string({ maxLength: 8 }), inner, { maxKeys: 3 })),
    { maxKeys: keys.length },
  );

const SETTINGS_KEYS = [
  'workspace_root',
  'window',
  'editor',
  'agents',
  'theme',
  'api_keys',
  'models',
  'agent_routing',
  'agent_nicknames',
  'onboarding_complete',
  'tour_completed',
  'onboarded_workspaces',
  'tour_prompted_workspaces',
  'checkpoint_retention_days',
];
const PIN = shaped(['provider', 'model']);
const settingsLike = fc.oneof(
  anyJson,
  shaped(SETTINGS_KEYS),
  fc.record({
    agent_routing: fc.dictionary(
      fc.constantFrom('planner', 'implementer', 'reviewer', '__proto__'),
      fc.oneof(PIN, anyJson),
    ),
  }),
  fc.record({ window: shaped(['width', 'height', 'x', 'y', 'maximized']) }),
);
const conversationLike = fc.oneof(
  anyJson,
  fc.array(
    fc.oneof(
      anyJson,
      shaped(['id', 'role', 'content', 'card', 'provider', 'model']),
      fc.record({
        id: fc.string({ minLength: 1, maxLength: 4 }),
        role: fc.constantFrom('user', 'assistant'),
        content: fc.string(),
        card: fc.record({
          kind: fc.constantFrom('plan', 'patch', 'uat', 'status', 'debug_analysis'),
          data: fc.oneof(
            anyJson,
            shaped(['plan', 'patch', 'state', 'result', 'deletionFindings', 'groundingFindings', 'regenFindings']),
          ),
        }),
      }),
    ),
  ),
);
const architectLike = fc.oneof(
  anyJson,
  shaped(['version', 'stack', 'stackEdges', 'schema', 'schemaEdges', 'notes', 'updatedAt']),
  fc.record({
    stack: fc.array(fc.oneof(anyJson, shaped(['id', 'tileId', 'position']))),
    schema: fc.array(
      fc.oneof(
        anyJson,
        shaped(['id', 'name', 'fields', 'position']),
        fc.record({
          id: fc.string(),
          name: fc.string(),
          fields: fc.oneof(anyJson, fc.array(shaped(['id', 'name', 'type', 'primary']))),
        }),
      ),
    ),
    schemaEdges: fc.array(fc.oneof(anyJson, shaped(['id', 'source', 'target', 'kind', 'label']))),
    notes: anyJson,
    updatedAt: anyJson,
  }),
);
const projectLike = fc.oneof(
  anyJson,
  shaped(['version', 'models', 'agentRouting']),
  fc.record({ agentRouting: fc.dictionary(fc.string({ maxLength: 6 }), fc.oneof(PIN, anyJson)) }),
);

describe('stored-file readers on any JSON value', () => {
  it.each([
    [
      'settings.json',
      settingsLike,
      (v: unknown) => {
        const s = readSettings(v);
        expect(
          Object.values(s.agent_routing).every((p) => isProviderId(p.provider) && typeof p.model === 'string'),
        ).toBe(true);
        expect(typeof s.models.anthropic === 'string' && typeof s.models.openai === 'string').toBe(true);
        expect(s.editor.open_paths.every((p) => typeof p === 'string')).toBe(true);
        // What the page does with the record next must not throw either.
        useSettingsStore.getState().hydrate({
          theme: s.theme.mode,
          apiKeys: s.api_keys,
          models: s.models,
          agentRouting: s.agent_routing as never,
          agentNicknames: s.agent_nicknames,
          onboardingComplete: s.onboarding_complete,
          tourCompleted: s.tour_completed,
          onboardedWorkspaces: s.onboarded_workspaces,
          tourPromptedWorkspaces: s.tour_prompted_workspaces,
          checkpointRetentionDays: s.checkpoint_retention_days,
        });
        settingsSignature(useSettingsStore.getState());
      },
    ],
    [
      '.velmar/settings.json',
      projectLike,
      (v: unknown) => {
        const p = normalizeProjectSettings(v);
        expect(Object.values(p.agentRouting ?? {}).every((e) => isProviderId(e.provider))).toBe(true);
      },
    ],
    [
      'the conversation',
      conversationLike,
      (v: unknown) => {
        const { messages } = readStoredMessages(v);
        registerRestoredCards(messages);
        chatSignature(messages);
      },
    ],
    [
      '.velmar/architect.json',
      architectLike,
      (v: unknown) => {
        const doc = normalizeArchitectDoc(v);
        readEntities(doc.schema);
        readRelationships(doc.schemaEdges);
        doc.stack.filter(isStackNode);
        expect(typeof renderArchitectSection(doc, 0)).toBe('string');
      },
    ],
  ] as const)('%s', (_name, arbitrary, read) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fc.assert(
      fc.property(arbitrary as fc.Arbitrary<unknown>, (v) => void read(v)),
      { numRuns: 400 },
    );
  });
});

const baselineLike = fc.oneof(
  anyJson,
  shaped(['workspaceRoot', 'language', 'languageLabel', 'scannedAt', 'scanDurationMs', 'filesSampled', 'dimensions']),
  fc.record({
    language: fc.oneof(fc.string({ maxLength: 6 }), anyJson),
    languageLabel: anyJson,
    filesSampled: anyJson,
    dimensions: fc.oneof(
      anyJson,
      fc.dictionary(
        fc.constantFrom('fileNaming', 'testFramework', 'errorPattern', 'frameworkMarkers'),
        fc.oneof(anyJson, shaped(['value', 'confidence'])),
      ),
    ),
  }),
);
const indexEntryLike = fc.oneof(
  anyJson,
  shaped(['path', 'relPath', 'hash', 'vector', 'preview']),
  fc.record({
    path: fc.string({ maxLength: 6 }),
    relPath: fc.oneof(fc.string({ maxLength: 6 }), anyJson),
    hash: fc.string({ maxLength: 6 }),
    vector: fc.oneof(fc.array(fc.double()), anyJson),
    preview: fc.oneof(fc.string({ maxLength: 6 }), anyJson),
  }),
);
const indexLike = fc.oneof(
  anyJson,
  shaped(['version', 'entries']),
  fc.record({
    version: fc.constantFrom(1, '1', 2),
    entries: fc.oneof(anyJson, fc.dictionary(fc.string({ maxLength: 6 }), indexEntryLike)),
  }),
);
/** What the host may answer for a file: its text, a text holding JSON, or (a host at fault) any JSON value. */
const answerOf = (value: fc.Arbitrary<unknown>) =>
  fc.oneof(
    fc.string(),
    value.map((v) => JSON.stringify(v) ?? 'null'),
    value,
  );

describe('stored files read through the host, on any answer', () => {
  // The modules read whether they run in the host when loaded, so each test loads them afresh.
  async function hostAnswering() {
    const answer = { current: undefined as unknown };
    installFakeBridge((cmd) => {
      if (cmd === 'read_file') return answer.current;
      if (cmd === 'path_exists') return true;
      return null;
    });
    vi.resetModules();
    const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
    useWorkspaceStore.setState({ root: '/w' });
    return answer;
  }
  afterEach(() => removeFakeBridge());

  it('.velmar/MEMORY.md', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const answer = await hostAnswering();
    const { useMemoryStore } = await import('../knowledge/useMemoryStore');
    const { withProjectMemory } = await import('../agents/prompts');
    await fc.assert(
      fc.asyncProperty(answerOf(anyJson), async (v) => {
        answer.current = v;
        await useMemoryStore.getState().load();
        const { text } = useMemoryStore.getState();
        expect(typeof text).toBe('string');
        if (typeof v === 'string') expect(text).toBe(v);
        withProjectMemory('role prompt', text);
      }),
      { numRuns: 400 },
    );
  });

  it('.velmar/baseline.json', async () => {
    const answer = await hostAnswering();
    const { loadBaseline, renderBaselineSection } = await import('../knowledge/baseline');
    await fc.assert(
      fc.asyncProperty(answerOf(baselineLike), async (v) => {
        answer.current = v;
        const b = await loadBaseline('/w');
        if (b !== null) expect(typeof renderBaselineSection(b)).toBe('string');
      }),
      { numRuns: 400 },
    );
  });

  it('.velmar/embeddings.json', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { loadCodeIndex } = await import('../codeIndex/codeIndex');
    let n = 0;
    await fc.assert(
      fc.asyncProperty(answerOf(indexLike), async (v) => {
        const deps = {
          readDir: async () => [],
          readFile: async () => v as string,
          writeFileAtomic: async () => {},
          createDir: async () => {},
          pathExists: async () => false,
        };
        // A root of its own each time: the index of the open root is kept once loaded.
        const index = await loadCodeIndex(`/w${n++}`, deps);
        for (const e of index.entries.values()) {
          expect([e.path, e.relPath, e.hash, e.preview].every((t) => typeof t === 'string')).toBe(true);
          expect(Array.isArray(e.vector) && e.vector.every((x) => Number.isFinite(x))).toBe(true);
        }
      }),
      { numRuns: 400 },
    );
  });

  it('keeps what is valid: a good index entry beside a damaged one', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { loadCodeIndex } = await import('../codeIndex/codeIndex');
    const good = { path: '/w/a.ts', relPath: 'a.ts', hash: 'h', vector: [0.5, 1], preview: 'x' };
    const stored = JSON.stringify({
      version: 1,
      entries: { '/w/a.ts': good, '/w/b.ts': null, '/w/c.ts': { ...good, vector: 'no' } },
    });
    const deps = {
      readDir: async () => [],
      readFile: async () => stored,
      writeFileAtomic: async () => {},
      createDir: async () => {},
      pathExists: async () => false,
    };
    const index = await loadCodeIndex('/w-kept', deps);
    expect([...index.entries]).toEqual([['/w/a.ts', good]]);
    expect(vi.mocked(console.warn).mock.calls.some((c) => String(c[0]).includes('ignored 2 unreadable entries'))).toBe(
      true,
    );
  });
});

describe('readSettings', () => {
  const warned = () => vi.mocked(console.warn).mock.calls.map((c) => String(c[0]));

  it.each([
    [
      'a pin naming an unknown provider',
      {
        agent_routing: {
          planner: { provider: 'mistral', model: 'large' },
          qa: { provider: 'openai', model: 'gpt-4o' },
        },
      },
      (s: ReturnType<typeof readSettings>) =>
        expect(s.agent_routing).toEqual({ qa: { provider: 'openai', model: 'gpt-4o' } }),
      'agent_routing.planner',
    ],
    [
      'a pin with no model',
      { agent_routing: { planner: { provider: 'openai', model: '' } } },
      (s: ReturnType<typeof readSettings>) => expect(s.agent_routing).toEqual({}),
      'agent_routing.planner',
    ],
    [
      'a nickname that is a number',
      { agent_nicknames: { planner: 7, qa: 'Quinn' } },
      (s: ReturnType<typeof readSettings>) => expect(s.agent_nicknames).toEqual({ qa: 'Quinn' }),
      'agent_nicknames.planner',
    ],
    [
      'a model that is not text',
      { models: { anthropic: 3, openai: 'gpt-x' } },
      (s: ReturnType<typeof readSettings>) => expect(s.models.openai).toBe('gpt-x'),
      'models.anthropic',
    ],
    [
      'a window size that is text',
      { window: { width: '800', height: 600, x: 10, y: 'left' } },
      (s: ReturnType<typeof readSettings>) => expect(s.window).toEqual({ width: 0, height: 600, x: 10, y: null }),
      'window.width',
    ],
    [
      'a list of workspaces holding a number',
      { onboarded_workspaces: ['/a', 1, '/b'] },
      (s: ReturnType<typeof readSettings>) => expect(s.onboarded_workspaces).toEqual(['/a', '/b']),
      'onboarded_workspaces',
    ],
    [
      'retention that is negative',
      { checkpoint_retention_days: -3 },
      (s: ReturnType<typeof readSettings>) => expect(s.checkpoint_retention_days).toBeNull(),
      'checkpoint_retention_days',
    ],
    [
      'a record that is a list',
      [1, 2],
      (s: ReturnType<typeof readSettings>) => expect(s.agents).toEqual({ reviewer: true, security: true, qa: true }),
      'record',
    ],
  ])('drops %s with a warning', (_what, stored, check, field) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    check(readSettings(stored));
    expect(warned().some((line) => line.includes(`ignored the stored ${field}`))).toBe(true);
  });

  it('keeps a valid record as it is, window state the page does not know included', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stored = {
      workspace_root: '/w',
      window: { width: 1200, height: 800, x: -20, y: 40, maximized: true },
      editor: { open_paths: ['/w/a.ts'], active_path: '/w/a.ts' },
      agents: { reviewer: false, security: true, qa: false },
      theme: { mode: 'light' },
      api_keys: { anthropic: null, openai: 'sk-x' },
      models: { anthropic: 'claude-x', openai: 'gpt-y' },
      agent_routing: { planner: { provider: 'anthropic', model: 'claude-x' } },
      agent_nicknames: { planner: 'Pat' },
      onboarding_complete: true,
      tour_completed: false,
      onboarded_workspaces: ['/w'],
      tour_prompted_workspaces: [],
      checkpoint_retention_days: 14,
    };
    expect(readSettings(stored)).toEqual(stored);
    expect(warn).not.toHaveBeenCalled();
  });
});
