import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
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
import { SettingsDialog } from './settingsDialog/SettingsDialog';
import { TerminalPanel } from './terminal/TerminalPanel';
import type { LazyPanel } from './ui/lazyPanel';
import { featureActions, featureStores, panels } from './workbench/features';
import { ExplorerPanel, explorerDialogs } from './workspace/ExplorerPanel';
import { useWorkspaceStore } from './workspace/useWorkspaceStore';

const srcDir = path.dirname(new URL(import.meta.url).pathname);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sources(full);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [full] : [];
  });
}

const importsOf = (file: string) =>
  [...readFileSync(file, 'utf8').matchAll(/^\s*import[^'"]*['"]([^'"]+)['"]/gm)].map((m) => m[1]);

describe('the composition root', () => {
  it('plugs the features into the workbench seams', async () => {
    expect(panels).toMatchObject({ EditorArea, ExplorerPanel, SearchView, TerminalPanel, AgentsView, ChatPanel });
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

  it('leaves React Flow and the dialogs that open later out of what the entry imports before the first screen', () => {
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
        const found = ['.ts', '.tsx', '/index.ts', '/index.tsx', ''].map((ext) => base + ext).find((f) => existsSync(f) && statSync(f).isFile());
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
    ];
    expect(later.filter((f) => seen.has(path.join(srcDir, f)))).toEqual([]);
    expect(reached.filter((spec) => spec.startsWith('@xyflow/') || spec.startsWith('d3-'))).toEqual([]);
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
