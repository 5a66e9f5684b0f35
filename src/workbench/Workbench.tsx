import { useEffect, useRef, useState } from 'react';
import { Group, Panel, Separator } from 'react-resizable-panels';
import { useSettingsStore } from '../settings/useSettingsStore';
import { commandModifier, hasCommandKey, insideTerminal } from '../ui/keys';
import { PanelBoundary } from '../ui/PanelBoundary';
import { PromptDialog } from '../ui/PromptDialog';
import { ToastStack } from '../ui/ToastStack';
import { useSettingsDialogStore } from '../ui/useSettingsDialogStore';
import { ActivityBar } from './ActivityBar';
import { BottomPanel } from './BottomPanel';
import { featureActions, featureStores, propPanels, useFeature, type PanelName } from './features';
import { Slot } from './Slot';
import { StatusBar } from './StatusBar';
import { useTheme } from './theme';
import { TitleBar } from './TitleBar';
import { useBottomPanelStore } from './useBottomPanelStore';
import { isWorkbenchView, type WorkbenchView } from './views';

const SIDE_CONTENT: Record<Exclude<WorkbenchView, 'architect'>, PanelName> = {
  explorer: 'ExplorerPanel',
  search: 'SearchView',
  git: 'SourceControlView',
  agents: 'AgentsView',
  history: 'TimeMachineView',
  ship: 'ShipView',
};

const noHook = () => {};

function ResizeHandle({ direction }: { direction: 'vertical' | 'horizontal' }) {
  return (
    <Separator
      className={
        direction === 'vertical'
          ? 'w-px shrink-0 bg-edge transition-colors hover:bg-accent data-[separator=hover]:bg-accent'
          : 'h-px shrink-0 bg-edge transition-colors hover:bg-accent data-[separator=hover]:bg-accent'
      }
    />
  );
}

/** Ctrl+B and Ctrl+, on the window (Command on a Mac keyboard); the integrated terminal keeps its own keys. */
function useWorkbenchKeys(toggleSide: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!hasCommandKey(e) || insideTerminal(e)) return;
      if (e.key === 'b' || e.key === 'B') {
        e.preventDefault();
        toggleSide();
      } else if (e.key === ',') {
        e.preventDefault();
        useSettingsDialogStore.getState().openTo();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggleSide]);
}

function useBusEvents(setView: (v: WorkbenchView) => void, openTour: () => void) {
  useEffect(() => {
    const onNavigate = (e: Event) => {
      const view = (e as CustomEvent<{ view?: unknown } | null>).detail?.view;
      if (isWorkbenchView(view)) setView(view);
    };
    const onComposer = () =>
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', bubbles: true, ...commandModifier() }));
    window.addEventListener('velmar:navigate', onNavigate);
    window.addEventListener('velmar:open-composer', onComposer);
    window.addEventListener('velmar:open-welcome-tour', openTour);
    return () => {
      window.removeEventListener('velmar:navigate', onNavigate);
      window.removeEventListener('velmar:open-composer', onComposer);
      window.removeEventListener('velmar:open-welcome-tour', openTour);
    };
  }, [setView, openTour]);
}

/** Per-workspace background work, started (never awaited) each time a folder opens. */
function useWorkspaceReactions() {
  const root = useFeature(featureStores.workspace, (s) => s.root, null);
  useEffect(() => {
    if (!root) return;
    featureActions.refreshShip?.();
    featureActions.rebuildCodeIndex?.(root);
    const seed = featureActions.detectAndSeedArchitect;
    const firstSteps = featureActions.runFirstSteps;
    if (seed) void seed(root).then(() => firstSteps?.(root));
    else firstSteps?.(root);
  }, [root]);
}

// A request shows the Architect; a close (a generated patch going to the chat, say) goes back to
// the view the user came from, so what the close was for is on screen.
function useArchitectRequests(view: WorkbenchView, setView: (v: WorkbenchView) => void) {
  const requested = useFeature(featureStores.architectPanel, (s) => s.open, false);
  const closes = useFeature(featureStores.architectPanel, (s) => s.closes, 0);
  const cameFrom = useRef<WorkbenchView>('explorer');
  if (view !== 'architect') cameFrom.current = view;
  useEffect(() => {
    if (!requested) return;
    setView('architect');
    featureStores.architectPanel?.getState().shown();
  }, [requested, setView]);
  const seenCloses = useRef(closes);
  useEffect(() => {
    if (closes === seenCloses.current) return;
    seenCloses.current = closes;
    if (view === 'architect') setView(cameFrom.current);
  }, [closes, view, setView]);
}

export function Workbench() {
  const [view, setView] = useState<WorkbenchView>('explorer');
  const [sideShown, setSideShown] = useState(true);
  const [tourOpen, setTourOpen] = useState(false);
  const theme = useSettingsStore((s) => s.theme);
  const bottomTab = useBottomPanelStore((s) => s.bottomTab);
  const setBottomTab = useBottomPanelStore((s) => s.setBottomTab);

  // Read at the first render, not when this module loads: the entry imports this module before
  // the composition root has registered the features.
  const [useComposerShortcut] = useState(() => featureActions.useComposerShortcut ?? noHook);
  const [toggleSide] = useState(() => () => setSideShown((shown) => !shown));
  const [openTour] = useState(() => () => setTourOpen(true));

  useTheme(theme);
  useWorkbenchKeys(toggleSide);
  useBusEvents(setView, openTour);
  useComposerShortcut();
  useWorkspaceReactions();
  useArchitectRequests(view, setView);

  const { WelcomeTour, CoachModal } = propPanels;
  const architect = view === 'architect';

  return (
    <div className="flex h-full w-full flex-col bg-bg-0 text-ink-0">
      <Slot name="FirstRunWizard" />
      {WelcomeTour && (
        <PanelBoundary name="The welcome tour">
          <WelcomeTour
            open={tourOpen}
            onClose={() => {
              setTourOpen(false);
              useSettingsStore.getState().setTourCompleted(true);
            }}
          />
        </PanelBoundary>
      )}
      <Slot name="SettingsDialog" />
      <Slot name="ComposerDialog" />
      <Slot name="QuickOpenPalette" />
      <Slot name="RenameSymbolDialog" />
      <Slot name="DiffModal" />
      <PromptDialog />
      <ToastStack />
      <Slot name="UpdateCard" />
      <Slot name="StandardsBanner" />
      <TitleBar />
      <div className="flex min-h-0 flex-1">
        <ActivityBar value={view} onChange={setView} sideShown={sideShown && !architect} />
        <div className="relative flex min-w-0 flex-1">
          {/* The pane row stays mounted under the Architect, only hidden, so the terminal's
              session and scroll-back, the editors and the pane sizes survive a visit there. */}
          <Group
            orientation="horizontal"
            className="min-w-0 flex-1"
            style={architect ? { visibility: 'hidden' } : undefined}
            aria-hidden={architect || undefined}
          >
            {sideShown && (
              <>
                <Panel id="side" defaultSize="18" minSize="12" maxSize="40" className="bg-bg-1">
                  {/* A pane whose size the frame sets contains its own layout: otherwise a change
                      inside it (a result streaming in) lays out from the document and WebKit
                      repaints the whole window for it. */}
                  <div
                    data-testid="side-panel"
                    data-view={architect ? undefined : view}
                    className="h-full [contain:size_layout]"
                  >
                    {!architect && <Slot name={SIDE_CONTENT[view]} />}
                  </div>
                </Panel>
                <ResizeHandle direction="vertical" />
              </>
            )}
            <Panel id="centre" defaultSize="56" minSize="30">
              <Group orientation="vertical">
                <Panel id="editor" defaultSize="70" minSize="30">
                  <Slot name="EditorArea" />
                </Panel>
                <ResizeHandle direction="horizontal" />
                <Panel id="bottom" defaultSize="30" minSize="10" className="bg-bg-1">
                  <BottomPanel tab={bottomTab} onTab={setBottomTab} />
                </Panel>
              </Group>
            </Panel>
            <ResizeHandle direction="vertical" />
            <Panel id="chat" defaultSize="26" minSize="18" maxSize="50" className="bg-bg-1">
              <Slot name="ChatPanel" />
            </Panel>
          </Group>
          {architect && (
            <div data-testid="architect-pane" className="absolute inset-0 bg-bg-1">
              <Slot name="ArchitectView" />
            </div>
          )}
        </div>
      </div>
      <StatusBar />
      {CoachModal && (
        <PanelBoundary name="The Coach">
          <CoachModal activeView={view} />
        </PanelBoundary>
      )}
      <Slot name="BrainstormModal" />
      <Slot name="GenesisModal" />
    </div>
  );
}
