// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  COACH_SURFACE_IDS,
  activeFileLanguage,
  architectSuggestions,
  chatSuggestions,
  coachSurface,
  coachSurfaces,
  editorSuggestions,
  explorerSuggestions,
  keyLabels,
  lineCount,
  type ProjectState,
} from './coachContent';

const ctrl = keyLabels(false);
const BASE: ProjectState = {
  workspaceEmpty: false,
  isGreenfield: false,
  hasBlueprint: false,
  hasStandards: false,
  hasMemory: false,
  hasApiKey: true,
  activeFileLang: null,
  activeFileLineCount: 0,
  hasUncommittedChanges: false,
};
const state = (s: Partial<ProjectState>): ProjectState => ({ ...BASE, ...s });
const NO_WS = { workspaceEmpty: true };

describe('chatSuggestions', () => {
  it.each<[string, Partial<ProjectState>, string[]]>([
    [
      'no key, whatever the workspace',
      { hasApiKey: false, hasBlueprint: true, hasUncommittedChanges: true },
      ['Paste an API key to enable the agents', 'Try /plan for a feature', 'Try /explain to get oriented'],
    ],
    [
      'no key and no workspace',
      { hasApiKey: false, ...NO_WS },
      ['Paste an API key to enable the agents', 'Try /plan for a feature', 'Try /explain to get oriented'],
    ],
    [
      'key, no workspace',
      NO_WS,
      [
        'Open a folder to begin',
        'Try /plan for a feature',
        'Try /explain to get oriented',
        'Try /fix for a small change',
      ],
    ],
    [
      'Blueprint, no standards, uncommitted changes: /fix is cut',
      { hasBlueprint: true, hasUncommittedChanges: true },
      [
        'Set up Team Standards next',
        'Graduate to /genesis for a deeper foundation',
        'Write commit message for your staged changes',
        'Try /plan for a feature',
        'Try /explain to get oriented',
      ],
    ],
    [
      'Blueprint and standards, greenfield',
      { hasBlueprint: true, hasStandards: true, isGreenfield: true },
      [
        'Try /plan for a feature',
        'Graduate to /genesis for a deeper foundation',
        'Try /explain to get oriented',
        'Try /fix for a small change',
      ],
    ],
    [
      'Blueprint and standards, mature codebase',
      { hasBlueprint: true, hasStandards: true },
      [
        'Try /explain to get oriented',
        'Graduate to /genesis for a deeper foundation',
        'Try /plan for a feature',
        'Try /fix for a small change',
      ],
    ],
    [
      'workspace without a Blueprint',
      {},
      [
        'Brainstorm the architecture first',
        'Run /genesis — the deep foundation tool',
        'Try /plan for a feature',
        'Try /explain to get oriented',
        'Try /fix for a small change',
      ],
    ],
  ])('%s', (_, s, titles) => {
    expect(chatSuggestions(state(s), ctrl).map((c) => c.title)).toEqual(titles);
  });
});

describe('editorSuggestions', () => {
  it.each<[string, Partial<ProjectState>, string[]]>([
    [
      'no workspace',
      NO_WS,
      ['Open a folder to begin', 'Select text + press Ctrl+K to scope Composer', 'Ghost-text autocomplete'],
    ],
    [
      'no active file',
      {},
      ['Open a file from Explorer', 'Select text + press Ctrl+K to scope Composer', 'Ghost-text autocomplete'],
    ],
    [
      'an empty .ts file',
      { activeFileLang: 'ts', activeFileLineCount: 0 },
      ['Open a file from Explorer', 'Select text + press Ctrl+K to scope Composer', 'Ghost-text autocomplete'],
    ],
    [
      'a .jsx file gets the React tip',
      { activeFileLang: 'jsx', activeFileLineCount: 10 },
      [
        'React tip — ask chat to extract a custom hook',
        'Select text + press Ctrl+K to scope Composer',
        'Ghost-text autocomplete',
      ],
    ],
    [
      'a .js file gets the TypeScript tip',
      { activeFileLang: 'js', activeFileLineCount: 3 },
      [
        'TypeScript tip — ask chat for a Zod schema',
        'Select text + press Ctrl+K to scope Composer',
        'Ghost-text autocomplete',
      ],
    ],
    [
      'a 501-line .py file',
      { activeFileLang: 'py', activeFileLineCount: 501 },
      [
        'Python tip — ask chat to add type hints',
        'This file is large — ask /explain for a tour',
        'Select text + press Ctrl+K to scope Composer',
        'Ghost-text autocomplete',
      ],
    ],
    [
      'a 500-line .rs file is not large',
      { activeFileLang: 'rs', activeFileLineCount: 500 },
      [
        'Rust tip — ask for the matching trait impl',
        'Select text + press Ctrl+K to scope Composer',
        'Ghost-text autocomplete',
      ],
    ],
    [
      'a .go file',
      { activeFileLang: 'go', activeFileLineCount: 2 },
      ['Go tip — ask chat to wrap errors', 'Select text + press Ctrl+K to scope Composer', 'Ghost-text autocomplete'],
    ],
    [
      'a language without a tip',
      { activeFileLang: 'rb', activeFileLineCount: 900 },
      [
        'This file is large — ask /explain for a tour',
        'Select text + press Ctrl+K to scope Composer',
        'Ghost-text autocomplete',
      ],
    ],
    [
      'a .md file shows no tip',
      { activeFileLang: null, activeFileLineCount: 5 },
      ['Select text + press Ctrl+K to scope Composer', 'Ghost-text autocomplete'],
    ],
  ])('%s', (_, s, titles) => {
    expect(editorSuggestions(state(s), ctrl).map((c) => c.title)).toEqual(titles);
  });
});

describe('explorerSuggestions and architectSuggestions', () => {
  const rest = ['Ask the chat to explain a file', 'Open the Architect view', 'Try a small change with Ctrl+K'];
  it.each<[string, Partial<ProjectState>, string[]]>([
    ['no workspace', NO_WS, ['Open a folder to begin']],
    ['no .velmar documents', {}, ['Run /brainstorm to set up project memory', ...rest]],
    ['a Blueprint', { hasBlueprint: true }, rest],
    ['standards only', { hasStandards: true }, rest],
    ['memory only', { hasMemory: true }, rest],
  ])('explorer: %s', (_, s, titles) => {
    expect(explorerSuggestions(state(s), ctrl).map((c) => c.title)).toEqual(titles);
  });

  it.each<[string, Partial<ProjectState>, string[]]>([
    [
      'with a Blueprint',
      { hasBlueprint: true },
      ['Import schema from your workspace', 'Auto-layout messy diagrams', 'Generate files from the schema'],
    ],
    ['without', {}, ['Run /brainstorm first', 'Import schema from your workspace', 'Auto-layout messy diagrams']],
  ])('architect: %s', (_, s, titles) => {
    expect(architectSuggestions(state(s), ctrl).map((c) => c.title)).toEqual(titles);
  });
});

describe('cards', () => {
  it('carry the fixed actions and button texts', () => {
    const chat = chatSuggestions(state({ hasBlueprint: true, hasUncommittedChanges: true }), ctrl);
    expect(chat.map((c) => [c.action, c.cta ?? 'Try it'])).toEqual([
      [{ kind: 'setChatDraft', text: '/standards' }, 'Stage /standards'],
      [{ kind: 'openGenesis' }, 'Open Genesis'],
      [{ kind: 'setChatDraft', text: 'write a commit message for the currently staged changes' }, 'Stage the prompt'],
      [{ kind: 'setChatDraft', text: '/plan ' }, 'Stage /plan'],
      [{ kind: 'setChatDraft', text: '/explain' }, 'Stage /explain'],
    ]);
    expect(chatSuggestions(state({ hasApiKey: false }), ctrl)[0].action).toEqual({
      kind: 'openSettings',
      tab: 'apiKeys',
    });
  });

  it('name shortcuts with the platform labels', () => {
    const linux = coachSurfaces(keyLabels(false));
    const mac = coachSurfaces(keyLabels(true));
    expect(linux.composer.label).toBe('Composer (Ctrl+K)');
    expect(mac.composer.label).toBe('Composer (⌘K)');
    const rename = (s: typeof linux) => (s.search.suggest as readonly { title: string }[])[2].title;
    expect(rename(linux)).toBe('Codebase-wide rename (Ctrl+Shift+R)');
    expect(rename(mac)).toBe('Codebase-wide rename (⌘⇧R)');
    for (const id of COACH_SURFACE_IDS) expect(linux[id].what, id).not.toMatch(/[⌘⇧]/);
  });

  it('give every surface an explainer and at most five cards in any state', () => {
    const s = coachSurfaces(ctrl);
    const states = [
      BASE,
      state(NO_WS),
      state({ hasApiKey: false }),
      state({
        hasBlueprint: true,
        hasStandards: true,
        hasMemory: true,
        hasUncommittedChanges: true,
        activeFileLang: 'py',
        activeFileLineCount: 9000,
      }),
    ];
    for (const id of COACH_SURFACE_IDS) {
      expect(s[id].what.length, id).toBeGreaterThan(80);
      for (const st of states) {
        const cards = typeof s[id].suggest === 'function' ? s[id].suggest(st) : s[id].suggest;
        expect(cards.length, id).toBeGreaterThan(0);
        expect(cards.length, id).toBeLessThanOrEqual(5);
        expect(new Set(cards.map((c) => c.title)).size, id).toBe(cards.length);
      }
    }
  });
});

describe('coachSurface', () => {
  it.each<[string, boolean, boolean, string]>([
    ['explorer', false, false, 'chat'],
    ['search', false, false, 'search'],
    ['git', false, false, 'git'],
    ['agents', false, false, 'agents'],
    ['history', false, false, 'history'],
    ['ship', false, false, 'ship'],
    ['architect', false, false, 'architect'],
    ['explorer', true, false, 'composer'],
    ['architect', true, true, 'settings'],
    ['search', false, true, 'settings'],
  ])('view %s, Composer open %s, Settings open %s → %s', (view, composer, settings, surface) => {
    expect(coachSurface(view, composer, settings)).toBe(surface);
  });
});

describe('activeFileLanguage and lineCount', () => {
  it.each<[string, string | null]>([
    ['/w/src/App.TSX', 'tsx'],
    ['/w/a.test.ts', 'ts'],
    ['/w/main.py', 'py'],
    ['C:\\w\\lib.rs', 'rs'],
    ['/w/x.kt', 'kt'],
    ['/w/README.md', null],
    ['/w/Makefile', null],
    ['/w/.config/noext', null],
    ['/w/v1.2/Dockerfile', null],
    ['/w/archive.tar.gz', null],
    ['/w/trailing.', null],
  ])('%s → %s', (path, lang) => {
    expect(activeFileLanguage(path)).toBe(lang);
  });

  it.each<[string, number]>([
    ['', 0],
    ['one', 1],
    ['a\nb', 2],
    ['a\nb\n', 3],
  ])('%j has %i lines', (content, n) => {
    expect(lineCount(content)).toBe(n);
  });
});
