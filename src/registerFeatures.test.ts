import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from './test/realHost';
import { useAgentsStore } from './agents/useAgentsStore';
import { registerProviders } from './ai/routing';
import { contextSources } from './agents/workspaceContext';
import { embeddingsConfigured } from './codeIndex/embeddings';
import { useCodeIndexStore } from './codeIndex/useCodeIndexStore';
import { useSettingsStore } from './settings/useSettingsStore';
import { AgentsView } from './agentsView/AgentsView';
import { ArchitectView } from './architect/ArchitectView';
import { ChatPanel } from './chat/ChatPanel';
import { useAgentRunStore } from './chat/useAgentRunStore';
import { useChatStore } from './chat/useChatStore';
import { ComposerDialog } from './composer/ComposerDialog';
import { useComposerShortcut } from './composer/useComposerShortcut';
import { EditorArea } from './editor/EditorArea';
import { useMemoryStore } from './knowledge/useMemoryStore';
import './registerFeatures';
import { SearchView } from './search/SearchView';
import { ShipView } from './ship/ShipView';
import { SourceControlView } from './sourceControl/SourceControlView';
import { TimeMachineView } from './timeMachine/TimeMachineView';
import { SettingsDialog } from './settingsDialog/SettingsDialog';
import { TerminalPanel } from './terminal/TerminalPanel';
import type { LazyPanel } from './ui/lazyPanel';
import { featureActions, featureStores, panels, propPanels } from './workbench/features';
import { ExplorerPanel, explorerDialogs } from './workspace/ExplorerPanel';
import { useWorkspaceStore, workspaceServices } from './workspace/useWorkspaceStore';
import { architectServices } from './architect/architectServices';
import { loadArchitectSection } from './architect/architectSection';
import type { ArchitectDoc } from './architect/architectDoc';
import { editorServices } from './editor/editorServices';
import { ensureStandardsFile } from './knowledge/standards';
import { leaveMessage, unloadWouldLose } from './workspace/closeGuard';
import { useComposerStore } from './composer/useComposerStore';

const srcDir = path.dirname(new URL(import.meta.url).pathname);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sources(full);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [full] : [];
  });
}

// Type-only imports load nothing at run time.
const importsOf = (file: string) =>
  [...readFileSync(file, 'utf8').matchAll(/^\s*import(?!\s+type\b)(?!\s*\()[^'"]*['"]([^'"]+)['"]/gm)].map((m) => m[1]);

describe('the composition root', () => {
  it('plugs the features into the workbench seams', async () => {
    expect(panels).toMatchObject({ EditorArea, ExplorerPanel, TerminalPanel, ChatPanel });
    expect(await (panels.SearchView as LazyPanel).load()).toBe(SearchView);
    expect(await (panels.AgentsView as LazyPanel).load()).toBe(AgentsView);
    expect(await (panels.SourceControlView as LazyPanel).load()).toBe(SourceControlView);
    expect(await (panels.TimeMachineView as LazyPanel).load()).toBe(TimeMachineView);
    expect(await (panels.ShipView as LazyPanel).load()).toBe(ShipView);
    expect(await (panels.ArchitectView as LazyPanel).load()).toBe(ArchitectView);
    expect(await (panels.SettingsDialog as LazyPanel).load()).toBe(SettingsDialog);
    expect(await (panels.ComposerDialog as LazyPanel).load()).toBe(ComposerDialog);
    expect(featureActions.useComposerShortcut).toBe(useComposerShortcut);
    expect(featureStores.workspace).toBe(useWorkspaceStore);
    expect(featureStores.chat).toBe(useChatStore);
    expect(featureStores.agentRun).toBe(useAgentRunStore);
    expect(featureStores.agents).toBe(useAgentsStore);
    expect(featureStores.memory).toBe(useMemoryStore);
    expect(typeof featureActions.refreshProviders).toBe('function');
    expect(explorerDialogs.CloneDialog).toBeDefined();
  });

  it('tells the quit and reload question when a chat reply or a composer run is under way', () => {
    expect(unloadWouldLose()).toBe(false);
    useChatStore.getState().beginAssistant(undefined, 'm');
    expect(unloadWouldLose()).toBe(true);
    useChatStore.getState().endAssistant();
    expect(unloadWouldLose()).toBe(false);
    useComposerStore.setState({ status: 'writing' });
    expect(unloadWouldLose()).toBe(true);
    expect(leaveMessage([], unloadWouldLose(), 'reload')).toBe(
      'An agent is still running; reloading stops it.\n\nReload anyway?',
    );
    useComposerStore.setState({ status: 'closed' });
    expect(unloadWouldLose()).toBe(false);
  });

  it('wires the semantic index, whose embeddings follow the own OpenAI key at each provider refresh', () => {
    expect(featureStores.codeIndex).toBe(useCodeIndexStore);
    expect(typeof featureActions.rebuildCodeIndex).toBe('function');
    expect(typeof contextSources.semantic).toBe('function');
    const before = useSettingsStore.getState().apiKeys;
    registerProviders({});
    try {
      useSettingsStore.setState({ apiKeys: { ...before, openai: 'sk-own-openai-key-0123456789' } });
      featureActions.refreshProviders?.();
      expect(embeddingsConfigured()).toBe(true);
      useSettingsStore.setState({ apiKeys: { ...before, openai: null } });
      featureActions.refreshProviders?.();
      expect(embeddingsConfigured()).toBe(false);
    } finally {
      useSettingsStore.setState({ apiKeys: before });
    }
  });

  it('leaves React Flow, the views and dialogs that open later and the folder readers out of what the entry imports before the first screen', () => {
    const seen = new Set<string>();
    const reached: string[] = [];
    const visit = (file: string) => {
      if (seen.has(file)) return;
      seen.add(file);
      for (const spec of importsOf(file)) {
        if (!spec.startsWith('.')) {
          reached.push(spec);
          continue;
        }
        const base = path.resolve(path.dirname(file), spec);
        const found = ['.ts', '.tsx', '/index.ts', '/index.tsx', '']
          .map((ext) => base + ext)
          .find((f) => existsSync(f) && statSync(f).isFile());
        if (found) visit(found);
      }
    };
    visit(path.join(srcDir, 'main.tsx'));
    expect(seen.has(path.join(srcDir, 'registerFeatures.ts'))).toBe(true);
    expect(seen.has(path.join(srcDir, 'architect/ArchitectView.tsx'))).toBe(false);
    const later = [
      'settingsDialog/SettingsDialog.tsx',
      'composer/ComposerDialog.tsx',
      'quickOpen/QuickOpenPalette.tsx',
      'rename/RenameSymbolDialog.tsx',
      'sourceControl/DiffModal.tsx',
      'brainstorm/BrainstormModal.tsx',
      'genesis/GenesisModal.tsx',
      'coach/CoachModal.tsx',
      'onboarding/FirstRunWizard.tsx',
      'onboarding/WelcomeTour.tsx',
      'clone/CloneRepoDialog.tsx',
      'newProject/NewProjectDialog.tsx',
      'search/SearchView.tsx',
      'sourceControl/SourceControlView.tsx',
      'agentsView/AgentsView.tsx',
      'timeMachine/TimeMachineView.tsx',
      'ship/ShipView.tsx',
      'knowledge/detect.ts',
    ];
    expect(later.filter((f) => seen.has(path.join(srcDir, f)))).toEqual([]);
    expect(
      reached.filter((spec) => spec.startsWith('@xyflow/') || spec.startsWith('d3-') || spec === 'ignore'),
    ).toEqual([]);
  });

  it('is imported by the entry alone, and the seam imports no feature', () => {
    const importers = sources(srcDir).filter((f) => importsOf(f).some((i) => /(^|\/)registerFeatures$/.test(i)));
    expect(importers.map((f) => path.relative(srcDir, f))).toEqual(['main.tsx']);
    expect(importsOf(path.join(srcDir, 'workbench/features.tsx'))).toEqual(['react']);
  });
});

describe('Brainstorm and the Coach at the seams', () => {
  it('mount their modals and open through the registered actions', async () => {
    const { BrainstormModal } = await import('./brainstorm/BrainstormModal');
    const { useBrainstormStore } = await import('./brainstorm/useBrainstormStore');
    const { CoachModal } = await import('./coach/CoachModal');
    const { useCoachStore } = await import('./coach/useCoachStore');
    const { propPanels } = await import('./workbench/features');
    expect(await (panels.BrainstormModal as LazyPanel).load()).toBe(BrainstormModal);
    expect(await (propPanels.CoachModal as unknown as LazyPanel).load()).toBe(CoachModal);
    featureActions.openBrainstorm!();
    expect(useBrainstormStore.getState().status).toBe('intro');
    useCoachStore.getState().setMode('suggest');
    featureActions.openCoach!('what');
    expect(useCoachStore.getState()).toMatchObject({ open: true, mode: 'what' });
  });
});

describe('Genesis at the seams', () => {
  it('mounts its modal and opens it through the store from the activity bar, the Coach and "/genesis"', async () => {
    const { GenesisModal } = await import('./genesis/GenesisModal');
    const { useGenesisStore } = await import('./genesis/useGenesisStore');
    expect(await (panels.GenesisModal as LazyPanel).load()).toBe(GenesisModal);
    useGenesisStore.setState({ status: 'closed', genesis: '' });
    featureActions.openGenesis!();
    expect(useGenesisStore.getState().status).toBe('input');
    useGenesisStore.setState({ status: 'closed', genesis: '# Genesis\n' });
    featureActions.openGenesis!();
    expect(useGenesisStore.getState().status).toBe('preview');
  });
});

// ---- Every seam that a feature declares is filled by the composition root, and something reads it ----

/** The member names of an interface, an object type of a declared variable, or a union of string literals. */
function declaredNames(file: string, name: string): string[] {
  const text = readFileSync(path.join(srcDir, file), 'utf8');
  const source = ts.createSourceFile(
    file,
    text,
    ts.ScriptTarget.Latest,
    true,
    file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS,
  );
  const membersOf = (node: ts.Node | undefined): string[] | null => {
    if (!node) return null;
    if (ts.isInterfaceDeclaration(node) || ts.isTypeLiteralNode(node))
      return node.members
        .map((m) => (m.name && (ts.isIdentifier(m.name) || ts.isStringLiteral(m.name)) ? m.name.text : ''))
        .filter(Boolean);
    if (ts.isUnionTypeNode(node))
      return node.types.flatMap((t) =>
        ts.isLiteralTypeNode(t) && ts.isStringLiteral(t.literal) ? [t.literal.text] : [],
      );
    if (ts.isTypeAliasDeclaration(node)) return membersOf(node.type);
    return null;
  };
  let found: string[] | null = null;
  const visit = (node: ts.Node) => {
    if (found) return;
    if ((ts.isInterfaceDeclaration(node) || ts.isTypeAliasDeclaration(node)) && node.name.text === name)
      found = membersOf(node);
    else if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.name.text === name)
      found = membersOf(node.type);
    else ts.forEachChild(node, visit);
  };
  visit(source);
  if (!found || !(found as string[]).length) throw new Error(`no declaration of ${name} in ${file}`);
  return found;
}

/**
 * The declared members that no shipped module but the composition root reads: as `<seam>.<member>`,
 * destructured from the seam, or under the name the seam is handed on as (`aliases`); a panel also
 * by its name in the workbench's layout.
 */
function unread(seam: string, names: string[], aliases: string[] = []): string[] {
  const texts = sources(srcDir)
    .filter((f) => !f.endsWith('registerFeatures.ts'))
    .map((f) => readFileSync(f, 'utf8'));
  const holders = [seam, ...aliases].join('|');
  const read = (n: string) =>
    new RegExp(
      `\\b(${holders})\\??\\.${n}\\b|\\{[^}=]*\\b${n}\\b[^}=]*\\}\\s*=\\s*(${holders})\\b` +
        (seam === 'panels' ? `|<Slot name="${n}"|: '${n}'` : ''),
    );
  return names.filter((n) => !texts.some((t) => read(n).test(t)));
}

describe('every declared seam', () => {
  const seams: {
    seam: string;
    file: string;
    type: string;
    value: () => Record<string, unknown>;
    aliases?: string[];
  }[] = [
    {
      seam: 'featureActions',
      file: 'workbench/features.tsx',
      type: 'FeatureActions',
      value: () => featureActions as Record<string, unknown>,
    },
    {
      seam: 'featureStores',
      file: 'workbench/features.tsx',
      type: 'FeatureStores',
      value: () => featureStores as Record<string, unknown>,
      aliases: ['stores'],
    },
    {
      seam: 'panels',
      file: 'workbench/features.tsx',
      type: 'PanelName',
      value: () => panels as Record<string, unknown>,
    },
    {
      seam: 'propPanels',
      file: 'workbench/features.tsx',
      type: 'propPanels',
      value: () => propPanels as Record<string, unknown>,
    },
    {
      seam: 'contextSources',
      file: 'agents/workspaceContext.ts',
      type: 'ContextSources',
      value: () => contextSources as Record<string, unknown>,
      aliases: ['sources'],
    },
    {
      seam: 'editorServices',
      file: 'editor/editorServices.ts',
      type: 'editorServices',
      value: () => editorServices as Record<string, unknown>,
    },
    {
      seam: 'workspaceServices',
      file: 'workspace/useWorkspaceStore.ts',
      type: 'workspaceServices',
      value: () => workspaceServices as Record<string, unknown>,
    },
    {
      seam: 'explorerDialogs',
      file: 'workspace/ExplorerPanel.tsx',
      type: 'explorerDialogs',
      value: () => explorerDialogs as Record<string, unknown>,
    },
    {
      seam: 'architectServices',
      file: 'architect/architectServices.ts',
      type: 'architectServices',
      value: () => architectServices as Record<string, unknown>,
    },
  ];

  it.each(seams)('$seam: each member is filled once the composition root has run', ({ file, type, value }) => {
    const declared = declaredNames(file, type);
    const filled = value();
    expect(declared.filter((n) => filled[n] === undefined || filled[n] === null)).toEqual([]);
  });

  it.each(seams)('$seam: each member has a reader in the shipped code', ({ seam, file, type, aliases }) => {
    expect(unread(seam, declaredNames(file, type), aliases)).toEqual([]);
  });

  it('names every seam that a shipped module declares, so that none escapes the two checks above', () => {
    // A seam is a module-level object that starts empty and that other modules fill.
    const declared = sources(srcDir)
      .filter((f) => !/\/test\/|[tT]est[A-Z]\w*\.tsx?$|fake\w*\.tsx?$/.test(f))
      .flatMap((f) => {
        const source = ts.createSourceFile(
          f,
          readFileSync(f, 'utf8'),
          ts.ScriptTarget.Latest,
          false,
          f.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS,
        );
        return source.statements.flatMap((st) =>
          ts.isVariableStatement(st) && st.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword)
            ? st.declarationList.declarations.flatMap((d) =>
                ts.isIdentifier(d.name) &&
                d.initializer &&
                ts.isObjectLiteralExpression(d.initializer) &&
                d.initializer.properties.length === 0
                  ? [d.name.text]
                  : [],
              )
            : [],
        );
      });
    expect(declared.sort()).toEqual(seams.map((s) => s.seam).sort());
  });

  it('the seams hold the real features, not stand-ins', () => {
    expect(featureActions.ensureStandardsFile).toBe(ensureStandardsFile);
    expect(contextSources.architecture).toBe(loadArchitectSection);
  });
});

// ---- What the features read from the composition root, through the real host ----

const ARCHITECT_DOC: ArchitectDoc = {
  version: 1,
  stack: [{ id: 'sn_1', tileId: 'postgres', position: { x: 0, y: 0 } }],
  stackEdges: [],
  schema: [],
  schemaEdges: [],
  notes: 'Money is stored in integer cents.',
  updatedAt: 0,
};

describe('the composition root against the real host', () => {
  let host: RealHost;
  let R: {
    buildWorkspaceContext: typeof import('./agents/workspaceContext').buildWorkspaceContext;
    sendChatInput: typeof import('./chat/sendChatInput').sendChatInput;
    useChatStore: typeof import('./chat/useChatStore').useChatStore;
    useEditorTabsStore: typeof import('./workspace/useEditorTabsStore').useEditorTabsStore;
    STANDARDS_TEMPLATE: string;
    renderArchitectSection: typeof import('./architect/architectSection').renderArchitectSection;
    useRuntimeOverridesStore: typeof import('./ai/runtimeOverrides').useRuntimeOverridesStore;
    useComposerStore: typeof import('./composer/useComposerStore').useComposerStore;
    resolveAgentSlot: typeof import('./ai/routing').resolveAgentSlot;
  };

  beforeAll(async () => {
    host = await startRealHost({
      files: { '.velmar/architect.json': JSON.stringify(ARCHITECT_DOC, null, 2), 'src/index.ts': 'export {};\n' },
    });
    // Fresh modules, so that those reading the bridge when they load see the real host.
    vi.resetModules();
    await import('./registerFeatures');
    await (await import('./workspace/useWorkspaceStore')).useWorkspaceStore.getState().openFolder(host.root);
    (await import('./ai/routing')).registerProviders({});
    R = {
      buildWorkspaceContext: (await import('./agents/workspaceContext')).buildWorkspaceContext,
      sendChatInput: (await import('./chat/sendChatInput')).sendChatInput,
      useChatStore: (await import('./chat/useChatStore')).useChatStore,
      useEditorTabsStore: (await import('./workspace/useEditorTabsStore')).useEditorTabsStore,
      STANDARDS_TEMPLATE: (await import('./knowledge/standards')).STANDARDS_TEMPLATE,
      renderArchitectSection: (await import('./architect/architectSection')).renderArchitectSection,
      useRuntimeOverridesStore: (await import('./ai/runtimeOverrides')).useRuntimeOverridesStore,
      useComposerStore: (await import('./composer/useComposerStore')).useComposerStore,
      resolveAgentSlot: (await import('./ai/routing')).resolveAgentSlot,
    };
  }, 60_000);
  afterAll(async () => {
    await host?.stop();
  });

  it("heads the agents' context with the workspace's architecture section", async () => {
    const context = await R.buildWorkspaceContext('Add a refund endpoint');
    const section = R.renderArchitectSection(ARCHITECT_DOC);
    expect(section).toContain('Money is stored in integer cents.');
    expect(context.startsWith(`## Workspace context (auto-collected)\n\n${section}\n\n`)).toBe(true);
  });

  it('"/standards" creates the starter file on disk and opens it in a tab', async () => {
    const file = path.join(host.root, '.velmar/standards.md');
    expect(existsSync(file)).toBe(false);
    await R.sendChatInput('/standards');
    expect(readFileSync(file, 'utf8')).toBe(R.STANDARDS_TEMPLATE);
    expect(R.useEditorTabsStore.getState().activePath).toBe(file);
    const cards = R.useChatStore.getState().messages.filter((m) => m.card?.kind === 'status');
    expect(cards.at(-1)?.card?.data).toMatchObject({
      text: expect.stringMatching(/^Created starter \.velmar\/standards\.md and opened it/),
      tone: 'ok',
    });
  });

  it("the chain's implementer pin reaches the slot resolver that the Composer store connected, and outlives the Composer's reset", () => {
    const composer = R.useComposerStore.getState();
    composer.open({ kind: 'file', path: 'src/index.ts', lineCount: 1 });
    composer.setRuntimeOverride('implementer', { provider: 'anthropic', model: 'claude-3-7-sonnet-20250219' });
    R.useRuntimeOverridesStore.getState().setRuntimeOverride('implementer', { provider: 'openai', model: 'gpt-4.1' });
    try {
      expect(R.resolveAgentSlot('implementer')).toMatchObject({ provider: 'openai', model: 'gpt-4.1' });
      R.useComposerStore.getState().close();
      expect(R.resolveAgentSlot('implementer')).toMatchObject({ provider: 'openai', model: 'gpt-4.1' });
    } finally {
      R.useRuntimeOverridesStore.getState().setRuntimeOverride('implementer', null);
    }
  });
});

// ---- Every window event has a dispatcher and a listener, every host event a listener ----

describe('the events that the features send one another', () => {
  const shipped = () => sources(srcDir).map((f) => readFileSync(f, 'utf8'));

  it('each "velmar:" window event that shipped code dispatches is listened to, and each one listened to is dispatched', () => {
    const dispatched = new Set<string>();
    const listened = new Set<string>();
    for (const text of shipped()) {
      for (const m of text.matchAll(/new (?:Custom)?Event\(\s*'(velmar:[\w-]+)'/g)) dispatched.add(m[1]);
      for (const m of text.matchAll(/addEventListener\(\s*'(velmar:[\w-]+)'/g)) listened.add(m[1]);
    }
    expect([...dispatched].sort()).toEqual([
      'velmar:check-for-updates',
      'velmar:navigate',
      'velmar:no-update-available',
      'velmar:open-composer',
      'velmar:open-welcome-tour',
    ]);
    expect([...listened].sort()).toEqual([...dispatched].sort());
  });

  it('each host event has a listener in shipped code, but the two the bridge relays for no page reader', () => {
    const names = declaredNames('lib/hostCommands.ts', 'HostEvents');
    const texts = shipped();
    const heard = names.filter((n) => texts.some((t) => t.includes(`listenHostEvent('${n}'`)));
    // The bridge keeps acceptance runs and inspect picks itself; the page asks it for them.
    expect(names.filter((n) => !heard.includes(n)).sort()).toEqual(['inspect:beacon', 'uat:event']);
  });
});

// ---- Every member of every feature store is read somewhere in shipped code ----

describe('the feature stores', () => {
  const files = sources(srcDir).filter((f) => !/\/test\/|[tT]est[A-Z]\w*\.tsx?$|fake\w*\.tsx?$/.test(f));
  const texts = new Map(files.map((f) => [f, readFileSync(f, 'utf8')]));
  const stores = files.flatMap((f) =>
    [...texts.get(f)!.matchAll(/^export const (use\w+Store) = create<(\w+)>/gm)].map((m) => ({
      store: m[1],
      type: m[2],
      file: f,
    })),
  );

  it('are all found', () => {
    expect(stores.length).toBeGreaterThan(25);
    expect(stores.map((s) => s.store)).toContain('useChatStore');
  });

  // By name: a member is read when another module names it, or its own module names it other than
  // where the type declares it and where the store defines or writes it (`name:` / `name(`).
  it.each(stores)('$store: each member is read by shipped code', ({ type, file }) => {
    const own = texts.get(file)!;
    const body = own.replace(new RegExp(`interface ${type}\\b[^{]*\\{[\\s\\S]*?\\n\\}`), '');
    const unreadMembers = declaredNames(path.relative(srcDir, file), type).filter((n) => {
      const word = new RegExp(`\\b${n}\\b`);
      if (files.some((f) => f !== file && word.test(texts.get(f)!))) return false;
      const uses = body.replace(new RegExp(`(^|[{,(]\\s*)${n}\\s*(\\??:|\\()`, 'gm'), '$1');
      return !word.test(uses);
    });
    expect(unreadMembers).toEqual([]);
  });
});
