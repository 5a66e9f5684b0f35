// The composition root: the one module that knows every feature and plugs it into the workbench's
// seams. The entry imports it before the first render.
import { useAgentsStore } from './agents/useAgentsStore';
import { contextSources } from './agents/workspaceContext';
import { providerBaseURL } from './ai/buildSettings';
import { refreshProviders, resolveKeySource } from './ai/routing';
import { loadArchitectSection } from './architect/architectSection';
import { exposeArchitectForAutomation } from './architect/automation';
import { useBrainstormStore } from './brainstorm/useBrainstormStore';
import { useArchitectPanelStore } from './architect/useArchitectPanelStore';
import { ChatPanel } from './chat/ChatPanel';
import { registerRestoredCards } from './chat/runState';
import { useAgentRunStore } from './chat/useAgentRunStore';
import { useChatStore, type ChatState } from './chat/useChatStore';
import { AutocompleteToggle } from './completion/AutocompleteToggle';
import { exposeCompletionForAutomation } from './completion/automation';
import { refreshCompletionClient } from './completion/completionClient';
import { registerInlineCompletions } from './completion/inlineProvider';
import { querySemanticIndex } from './codeIndex/codeIndex';
import { configureEmbeddings } from './codeIndex/embeddings';
import { useCodeIndexStore } from './codeIndex/useCodeIndexStore';
import { useComposerShortcut } from './composer/useComposerShortcut';
import { EditorArea } from './editor/EditorArea';
import { editorServices } from './editor/editorServices';
import { useCoachStore } from './coach/useCoachStore';
import { useGenesisStore } from './genesis/useGenesisStore';
import { architectServices } from './architect/architectServices';
import { runFirstSteps } from './knowledge/firstSteps';
import { StandardsBanner } from './knowledge/StandardsBanner';
import { ensureStandardsFile } from './knowledge/standards';
import { useMemoryStore } from './knowledge/useMemoryStore';
import { installOpenFolderShortcut } from './onboarding/openFolderShortcut';
import { requestWelcomeTour, startTourTriggers } from './onboarding/tourTriggers';
import { useSettingsStore } from './settings/useSettingsStore';
import { useShipStore } from './ship/useShipStore';
import { TerminalPanel } from './terminal/TerminalPanel';
import { featureActions, featureStores, panels, propPanels } from './workbench/features';
import { startCheckpointRetention } from './timeMachine/retention';
import { ExplorerPanel, explorerDialogs } from './workspace/ExplorerPanel';
import { openFolderFlow } from './workspace/explorerActions';
import { PreviewPanel } from './preview/PreviewPanel';
import { resetPreviewForClose, resetPreviewOnFolderSwitch } from './preview/previewSession';
import { usePreviewStore } from './preview/usePreviewStore';
import { exposeUatForAutomation } from './uat/automation';
import { runUatStory } from './uat/runUatStory';
import { UatCard } from './uat/UatCard';
import { buildManualStory, buildSmokeStory } from './uat/uatStories';
import { onWorkspaceClose } from './workspace/closeWorkspace';
import { useEditorTabsStore } from './workspace/useEditorTabsStore';
import { useWorkspaceStore, workspaceServices } from './workspace/useWorkspaceStore';
import { flushPendingSaves } from './bootstrap/bootstrap';
import { setBeforeLeaving } from './shell/process';
import { setAgentRunning } from './workspace/closeGuard';
import { lazyDialog, lazyPanel } from './ui/lazyPanel';
import { useSettingsDialogStore } from './ui/useSettingsDialogStore';
import { useComposerStore } from './composer/useComposerStore';
import { usePaletteStore } from './quickOpen/usePaletteStore';
import { useRenameStore } from './rename/useRenameStore';
import { useDiffModalStore } from './sourceControl/useDiffModalStore';
import { UpdateCard } from './updates/UpdateCard';

featureStores.workspace = useWorkspaceStore;
featureStores.editorTabs = useEditorTabsStore;
featureStores.architectPanel = useArchitectPanelStore;
// The bootstrap writes messages read back from disk, whose shape nobody checked; the cards render
// any shape, so the store takes them as they are.
featureStores.chat = useChatStore as unknown as NonNullable<typeof featureStores.chat>;
featureStores.agentRun = useAgentRunStore;
featureStores.agents = useAgentsStore;
featureStores.memory = useMemoryStore;

// A key or address change reaches the agents' adapters and the two clients that keep their own:
// the semantic index's embeddings and inline completion, both on the user's own OpenAI key.
featureActions.refreshProviders = () => {
  configureEmbeddings({ apiKey: resolveKeySource('openai'), baseURL: providerBaseURL('openai') });
  refreshProviders();
  refreshCompletionClient();
};
featureActions.registerRestoredCards = registerRestoredCards;
featureActions.useComposerShortcut = useComposerShortcut;

// The manifest and model readers run after a folder opens, never before the first screen.
const detection = () => import('./knowledge/detect');
workspaceServices.scanBaseline = (root) => import('./knowledge/baseline').then((m) => m.scanBaseline(root));
featureActions.detectAndSeedArchitect = (root) => detection().then((m) => m.detectAndSeedArchitect(root));
featureActions.runFirstSteps = runFirstSteps;
featureActions.ensureStandardsFile = ensureStandardsFile;
architectServices.detectWorkspaceSchema = (root) => detection().then((m) => m.detectWorkspaceSchema(root));
architectServices.seedArchitectSchema = async (schema, source, opts) => {
  const r = await (await detection()).seedArchitectSchema(schema, source, opts);
  return r.kind === 'applied' && 'addedEntityCount' in r
    ? r
    : { kind: 'skipped', reason: r.kind === 'skipped' ? r.reason : 'no-detections' };
};

// The Architect's generated patches are reviewed and applied in the chat, like an agent's.
architectServices.chat = {
  appendCard(card) {
    // The Architect builds both cards in the chat's own record shapes.
    useChatStore.getState().appendCard(card as Parameters<ChatState['appendCard']>[0]);
    registerRestoredCards(useChatStore.getState().messages);
  },
  conversationId: () => useChatStore.getState().conversationId,
};

panels.ExplorerPanel = ExplorerPanel;
panels.EditorArea = EditorArea;
// The dialogs and overlays that the first screen does not show are fetched the first time they open.
panels.QuickOpenPalette = lazyDialog(
  () => import('./quickOpen/QuickOpenPalette').then((m) => m.QuickOpenPalette),
  () => usePaletteStore((s) => s.open),
);
panels.SettingsDialog = lazyDialog(
  () => import('./settingsDialog/SettingsDialog').then((m) => m.SettingsDialog),
  () => useSettingsDialogStore((s) => s.open),
);
panels.TerminalPanel = TerminalPanel;
// The side views other than the explorer are left out of the start-up bundle and fetched once the
// page has loaded, so that the first click on one still shows it at once.
const sideViews = [
  (panels.SearchView = lazyPanel(() => import('./search/SearchView').then((m) => m.SearchView))),
  (panels.AgentsView = lazyPanel(() => import('./agentsView/AgentsView').then((m) => m.AgentsView))),
  (panels.ShipView = lazyPanel(() => import('./ship/ShipView').then((m) => m.ShipView))),
  (panels.SourceControlView = lazyPanel(() =>
    import('./sourceControl/SourceControlView').then((m) => m.SourceControlView),
  )),
  (panels.TimeMachineView = lazyPanel(() => import('./timeMachine/TimeMachineView').then((m) => m.TimeMachineView))),
];
const fetchSideViews = () => setTimeout(() => sideViews.forEach((v) => void v.load()), 0);
if (typeof window !== 'undefined') {
  if (document.readyState === 'complete') fetchSideViews();
  else window.addEventListener('load', fetchSideViews, { once: true });
}
panels.RenameSymbolDialog = lazyDialog(
  () => import('./rename/RenameSymbolDialog').then((m) => m.RenameSymbolDialog),
  () => useRenameStore((s) => s.open),
);
// The Architect's canvases bring React Flow and d3: fetched when the view is first shown.
panels.ArchitectView = lazyPanel(() => import('./architect/ArchitectView').then((m) => m.ArchitectView));
exposeArchitectForAutomation();
panels.ChatPanel = ChatPanel;
panels.ComposerDialog = lazyDialog(
  () => import('./composer/ComposerDialog').then((m) => m.ComposerDialog),
  () => useComposerStore((s) => s.status !== 'closed'),
);
panels.StandardsBanner = StandardsBanner;

explorerDialogs.CloneDialog = lazyDialog(
  () => import('./clone/CloneRepoDialog').then((m) => m.CloneRepoDialog),
  (p) => p.open,
);
explorerDialogs.NewProjectDialog = lazyDialog(
  () => import('./newProject/NewProjectDialog').then((m) => m.NewProjectDialog),
  (p) => p.open,
);

featureActions.refreshShip = () => useShipStore.getState().refresh();
editorServices.registerInlineCompletions = registerInlineCompletions;
panels.AutocompleteToggle = AutocompleteToggle;
exposeCompletionForAutomation();

panels.FirstRunWizard = lazyDialog(
  () => import('./onboarding/FirstRunWizard').then((m) => m.FirstRunWizard),
  () => useSettingsStore((s) => s.hydrated && !s.onboardingComplete),
);
propPanels.WelcomeTour = lazyDialog(
  () => import('./onboarding/WelcomeTour').then((m) => m.WelcomeTour),
  (p) => p.open,
);
startTourTriggers({ settings: useSettingsStore, workspace: useWorkspaceStore, openTour: requestWelcomeTour });
installOpenFolderShortcut(openFolderFlow);
panels.BrainstormModal = lazyDialog(
  () => import('./brainstorm/BrainstormModal').then((m) => m.BrainstormModal),
  () => useBrainstormStore((s) => s.status !== 'closed'),
);
featureActions.openBrainstorm = () => useBrainstormStore.getState().open();
propPanels.CoachModal = lazyDialog(
  () => import('./coach/CoachModal').then((m) => m.CoachModal),
  () => useCoachStore((s) => s.open),
);
featureActions.openCoach = (mode) => useCoachStore.getState().openCoach(mode);

// Genesis: the modal stays mounted once first opened; the activity bar, the Coach and "/genesis" only open it.
panels.GenesisModal = lazyDialog(
  () => import('./genesis/GenesisModal').then((m) => m.GenesisModal),
  () => useGenesisStore((s) => s.status !== 'closed'),
);
featureActions.openGenesis = () => useGenesisStore.getState().open();
panels.UpdateCard = UpdateCard;
featureActions.flushPendingSaves = flushPendingSaves;
// Every way out (close, quit, an update's relaunch, the session's end) saves what is pending first.
setBeforeLeaving(flushPendingSaves);
// Quitting or reloading cuts off a reply being streamed or a composer run, so the question names it.
const composerWorking = new Set(['planning', 'writing', 'reviewing', 'applying']);
setAgentRunning(() => useChatStore.getState().streaming || composerWorking.has(useComposerStore.getState().status));
panels.DiffModal = lazyDialog(
  () => import('./sourceControl/DiffModal').then((m) => m.DiffModal),
  () => useDiffModalStore((s) => s.openPath !== null),
);
featureActions.startCheckpointRetention = startCheckpointRetention;

// The semantic code index: built on each workspace open, read by the chat and the context builder.
featureStores.codeIndex = useCodeIndexStore;
featureActions.rebuildCodeIndex = (root) => useCodeIndexStore.getState().rebuild(root);
contextSources.semantic = (query, k, root) => querySemanticIndex(query, k, root);
// The architecture document heads every context block the chat and the Composer attach.
contextSources.architecture = loadArchitectSection;
// Preview, acceptance runs and the UI editor.
featureStores.preview = usePreviewStore;
// The seam keeps stories and results opaque to the chat, which only passes along what the runner built.
featureActions.runUatStory = runUatStory as unknown as NonNullable<typeof featureActions.runUatStory>;
featureActions.buildSmokeStory = buildSmokeStory as unknown as NonNullable<typeof featureActions.buildSmokeStory>;
featureActions.buildManualStory = buildManualStory as unknown as NonNullable<typeof featureActions.buildManualStory>;
panels.PreviewPanel = PreviewPanel;
propPanels.UatCard = UatCard as NonNullable<typeof propPanels.UatCard>;
onWorkspaceClose(resetPreviewForClose);
resetPreviewOnFolderSwitch(useWorkspaceStore);
exposeUatForAutomation();
