// The composition root: the one module that knows every feature and plugs it into the workbench's
// seams. The entry imports it before the first render.
import { useAgentsStore } from './agents/useAgentsStore';
import { contextSources } from './agents/workspaceContext';
import { AgentsView } from './agentsView/AgentsView';
import { providerBaseURL } from './ai/buildSettings';
import { refreshProviders, resolveKeySource } from './ai/routing';
import { exposeArchitectForAutomation } from './architect/automation';
import { BrainstormModal } from './brainstorm/BrainstormModal';
import { useBrainstormStore } from './brainstorm/useBrainstormStore';
import { useArchitectPanelStore } from './architect/useArchitectPanelStore';
import { ChatPanel } from './chat/ChatPanel';
import { registerRestoredCards } from './chat/runState';
import { useAgentRunStore } from './chat/useAgentRunStore';
import { useChatStore, type ChatState } from './chat/useChatStore';
import { CloneRepoDialog } from './clone/CloneRepoDialog';
import { AutocompleteToggle } from './completion/AutocompleteToggle';
import { exposeCompletionForAutomation } from './completion/automation';
import { refreshCompletionClient } from './completion/completionClient';
import { registerInlineCompletions } from './completion/inlineProvider';
import { querySemanticIndex } from './codeIndex/codeIndex';
import { configureEmbeddings } from './codeIndex/embeddings';
import { useCodeIndexStore } from './codeIndex/useCodeIndexStore';
import { ComposerDialog } from './composer/ComposerDialog';
import { useComposerShortcut } from './composer/useComposerShortcut';
import { EditorArea } from './editor/EditorArea';
import { editorServices } from './editor/editorServices';
import { CoachModal } from './coach/CoachModal';
import { useCoachStore } from './coach/useCoachStore';
import { GenesisModal } from './genesis/GenesisModal';
import { useGenesisStore } from './genesis/useGenesisStore';
import { architectServices } from './architect/architectServices';
import { scanBaseline } from './knowledge/baseline';
import { detectAndSeedArchitect, detectWorkspaceSchema, seedArchitectSchema } from './knowledge/detect';
import { runFirstSteps } from './knowledge/firstSteps';
import { StandardsBanner } from './knowledge/StandardsBanner';
import { useMemoryStore } from './knowledge/useMemoryStore';
import { NewProjectDialog } from './newProject/NewProjectDialog';
import { FirstRunWizard } from './onboarding/FirstRunWizard';
import { installOpenFolderShortcut } from './onboarding/openFolderShortcut';
import { requestWelcomeTour, startTourTriggers } from './onboarding/tourTriggers';
import { WelcomeTour } from './onboarding/WelcomeTour';
import { QuickOpenPalette } from './quickOpen/QuickOpenPalette';
import { RenameSymbolDialog } from './rename/RenameSymbolDialog';
import { SearchView } from './search/SearchView';
import { useSettingsStore } from './settings/useSettingsStore';
import { SettingsDialog } from './settingsDialog/SettingsDialog';
import { ShipView } from './ship/ShipView';
import { useShipStore } from './ship/useShipStore';
import { TerminalPanel } from './terminal/TerminalPanel';
import { featureActions, featureStores, panels, propPanels } from './workbench/features';
import { DiffModal } from './sourceControl/DiffModal';
import { SourceControlView } from './sourceControl/SourceControlView';
import { startCheckpointRetention } from './timeMachine/retention';
import { TimeMachineView } from './timeMachine/TimeMachineView';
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
import { lazyPanel } from './ui/lazyPanel';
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

workspaceServices.scanBaseline = scanBaseline;
featureActions.detectAndSeedArchitect = detectAndSeedArchitect;
featureActions.runFirstSteps = runFirstSteps;
architectServices.detectWorkspaceSchema = detectWorkspaceSchema;
architectServices.seedArchitectSchema = async (schema, source, opts) => {
  const r = await seedArchitectSchema(schema, source, opts);
  return r.kind === 'applied' && 'addedEntityCount' in r ? r : { kind: 'skipped', reason: r.kind === 'skipped' ? r.reason : 'no-detections' };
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
panels.QuickOpenPalette = QuickOpenPalette;
panels.SettingsDialog = SettingsDialog;
panels.TerminalPanel = TerminalPanel;
panels.SearchView = SearchView;
panels.RenameSymbolDialog = RenameSymbolDialog;
// The Architect's canvases bring React Flow and d3: fetched when the view is first shown.
panels.ArchitectView = lazyPanel(() => import('./architect/ArchitectView').then((m) => m.ArchitectView));
exposeArchitectForAutomation();
panels.AgentsView = AgentsView;
panels.ChatPanel = ChatPanel;
panels.ComposerDialog = ComposerDialog;
panels.StandardsBanner = StandardsBanner;

explorerDialogs.CloneDialog = CloneRepoDialog;
explorerDialogs.NewProjectDialog = NewProjectDialog;

panels.ShipView = ShipView;
featureActions.refreshShip = () => useShipStore.getState().refresh();
editorServices.registerInlineCompletions = registerInlineCompletions;
panels.AutocompleteToggle = AutocompleteToggle;
exposeCompletionForAutomation();

panels.FirstRunWizard = FirstRunWizard;
propPanels.WelcomeTour = WelcomeTour;
startTourTriggers({ settings: useSettingsStore, workspace: useWorkspaceStore, openTour: requestWelcomeTour });
installOpenFolderShortcut(openFolderFlow);
panels.BrainstormModal = BrainstormModal;
featureActions.openBrainstorm = () => useBrainstormStore.getState().open();
propPanels.CoachModal = CoachModal;
featureActions.openCoach = (mode) => useCoachStore.getState().openCoach(mode);

// Genesis: the modal is mounted for the page's life; the activity bar, the Coach and "/genesis" only open it.
panels.GenesisModal = GenesisModal;
featureActions.openGenesis = () => useGenesisStore.getState().open();
panels.UpdateCard = UpdateCard;
featureActions.flushPendingSaves = flushPendingSaves;
panels.SourceControlView = SourceControlView;
panels.DiffModal = DiffModal;
panels.TimeMachineView = TimeMachineView;
featureActions.startCheckpointRetention = startCheckpointRetention;

// The semantic code index: built on each workspace open, read by the chat and the context builder.
featureStores.codeIndex = useCodeIndexStore;
featureActions.rebuildCodeIndex = (root) => useCodeIndexStore.getState().rebuild(root);
contextSources.semantic = (query, k, root) => querySemanticIndex(query, k, root);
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
