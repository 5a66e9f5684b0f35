// Restores the user's state from the host once per page, then saves it back, debounced,
// whenever it changes.
import type { RoutingEntry } from '../ai/types';
import { createLogger } from '../lib/logger';
import type { ApiKeys, SettingsState } from '../settings/useSettingsStore';
import { isKeyringError, keysToSave, useKeyStoreStatus } from '../settingsDialog/useKeyStoreStatus';
import { PhysicalPosition, PhysicalSize, getCurrentWindow } from '../shell/window';
import type { ChatMessageLike, FeatureStores, StoreLike } from '../workbench/features';
import { conversationStorage, settingsStorage, type Settings } from './storage';

const log = createLogger('bootstrap');

export const SETTINGS_SAVE_DELAY_MS = 500;
export const CONVERSATION_SAVE_DELAY_MS = 1500;

export interface BootstrapDeps {
  insideHost: boolean;
  pathExists: (path: string) => Promise<boolean>;
  settingsStore: StoreLike<SettingsState>;
  stores: FeatureStores;
  refreshProviders?: () => void;
  startCheckpointRetention?: () => unknown;
  /** Makes restored plan and patch cards actionable again. */
  registerRestoredCards?: (messages: readonly ChatMessageLike[]) => void;
  /** Where the page announces that it goes away. */
  page: Pick<EventTarget, 'addEventListener'>;
}

const isStatus = (m: ChatMessageLike) => m.card?.kind === 'status';
const saveable = (messages: readonly ChatMessageLike[]) => messages.filter((m) => !isStatus(m));

interface Pending<T> {
  timer: ReturnType<typeof setTimeout>;
  run: () => Promise<unknown>;
  value: T;
}

/** At most one pending save of each kind; a new schedule replaces the old one. */
function createSaves() {
  let settings: Pending<Settings> | null = null;
  let conversation: Pending<ChatMessageLike[]> | null = null;

  // Saves in flight, so that a flush can wait for them as well as for the ones it starts.
  const inflight = new Set<Promise<unknown>>();
  const fire = (p: Pending<unknown>) => {
    const run = p.run().finally(() => inflight.delete(run));
    inflight.add(run);
  };

  return {
    settings(record: Settings) {
      if (settings) clearTimeout(settings.timer);
      const run = () =>
        settingsStorage.save(record).then(
          () => useKeyStoreStatus.getState().saved(record.api_keys, requestedKeys.get(record)),
          (e) => {
            log.warn('save failed', e);
            const message = e instanceof Error ? e.message : String(e);
            if (isKeyringError(message)) useKeyStoreStatus.getState().refused(requestedKeys.get(record) ?? record.api_keys, message);
          },
        );
      const p: Pending<Settings> = {
        value: record,
        run,
        timer: setTimeout(() => {
          settings = null;
          fire(p);
        }, SETTINGS_SAVE_DELAY_MS),
      };
      settings = p;
    },
    conversation(root: string, messages: readonly ChatMessageLike[]) {
      if (conversation) clearTimeout(conversation.timer);
      const list = saveable(messages);
      const run = () => conversationStorage.save(root, list).catch((e) => log.warn('conv save failed', e));
      const p: Pending<ChatMessageLike[]> = {
        value: list,
        run,
        timer: setTimeout(() => {
          conversation = null;
          fire(p);
        }, CONVERSATION_SAVE_DELAY_MS),
      };
      conversation = p;
    },
    /** Sends whatever is still waiting, now. */
    flush() {
      for (const p of [settings, conversation]) {
        if (!p) continue;
        clearTimeout(p.timer);
        fire(p);
      }
      settings = null;
      conversation = null;
    },
    /** Sends whatever is still waiting and resolves once every save has been answered. */
    async flushAndWait() {
      this.flush();
      await Promise.allSettled([...inflight]);
    },
  };
}

let saves = createSaves();

// The keys typed when a record was built; a refusal is about these, not about what the record
// carried in their place.
const requestedKeys = new WeakMap<Settings, ApiKeys>();

export function scheduleSettingsSave(record: Settings): void {
  saves.settings(record);
}

/** Before the process goes away (an update's relaunch): nothing scheduled is left unsaved. */
export function flushPendingSaves(): Promise<void> {
  return saves.flushAndWait();
}

export function scheduleConversationSave(root: string, messages: readonly ChatMessageLike[]): void {
  saves.conversation(root, messages);
}

/** Calls `action` whenever the signature of the store's state differs from the last one seen. */
function watch<S>(store: StoreLike<S>, signature: (s: S) => string, action: (s: S) => void): void {
  let last = signature(store.getState());
  store.subscribe((s) => {
    const next = signature(s);
    if (next === last) return;
    last = next;
    action(s);
  });
}

const sorted = <T>(obj: Record<string, T>) => Object.keys(obj).sort().map((k) => [k, obj[k]] as const);

const keySignature = (s: SettingsState) => JSON.stringify([s.apiKeys.anthropic ?? '', s.apiKeys.openai ?? '']);

export function settingsSignature(s: SettingsState): string {
  return JSON.stringify([
    s.theme,
    s.apiKeys.anthropic ?? '',
    s.apiKeys.openai ?? '',
    s.models.anthropic,
    s.models.openai,
    sorted(s.agentRouting).map(([slot, pin]) => [slot, pin?.provider ?? null, pin?.model ?? null]),
    sorted(s.agentNicknames),
    s.onboardingComplete,
    s.tourCompleted,
    s.onboardedWorkspaces.length,
    s.tourPromptedWorkspaces.length,
    s.checkpointRetentionDays,
  ]);
}

// A card's state changes only its data. Without it in the signature an approve, reject, revert or
// pick made shortly before quitting is lost, and a reverted result offers its revert again.
function cardSignature(card: ChatMessageLike['card']): unknown[] {
  if (!card) return [];
  const data: Record<string, unknown> = card.data !== null && typeof card.data === 'object' ? (card.data as Record<string, unknown>) : {};
  const mark: unknown[] = [data.state ?? null];
  if (card.kind === 'debug_analysis') mark.push(data.pickedFixName ?? null);
  if (card.kind === 'uat') mark.push(data.result !== null && data.result !== undefined);
  return mark;
}

export function chatSignature(messages: readonly ChatMessageLike[]): string {
  return JSON.stringify(messages.map((m) => [m.id, m.content.length, !!m.card, ...cardSignature(m.card)]));
}

export async function runBootstrap(deps: BootstrapDeps): Promise<void> {
  if (!deps.insideHost) return;
  saves = createSaves();
  const { settingsStore, stores } = deps;
  const { workspace, editorTabs, agents, chat, memory } = stores;
  const win = getCurrentWindow();

  let saved: Settings;
  try {
    saved = await settingsStorage.load();
  } catch (e) {
    log.warn('load failed; starting with defaults', e);
    return;
  }

  try {
    const { width, height, x, y } = saved.window;
    if (width > 0 && height > 0) await win.setSize(new PhysicalSize(Math.round(width), Math.round(height)));
    if (x !== null && y !== null) await win.setPosition(new PhysicalPosition(Math.round(x), Math.round(y)));
  } catch (e) {
    log.warn('window restore failed', e);
  }

  let savedRoot = saved.workspace_root;
  if (savedRoot !== null) {
    const exists = await deps.pathExists(savedRoot).catch(() => false);
    if (!exists) {
      log.info('saved workspace_root no longer exists on disk; clearing', savedRoot);
      savedRoot = null;
    } else if (workspace) {
      try {
        await workspace.getState().openFolder(savedRoot);
      } catch (e) {
        log.warn('workspace restore failed', e);
      }
    }
  }

  if (editorTabs) {
    for (const path of saved.editor.open_paths) {
      try {
        await editorTabs.getState().open(path);
      } catch (e) {
        log.warn(`could not restore tab ${path}`, e);
      }
    }
    const active = saved.editor.active_path;
    if (active !== null && editorTabs.getState().tabs.some((t) => t.path === active)) {
      editorTabs.getState().setActive(active);
    }
  }

  // A conversation that could not be read must not be replaced by what the chat shows instead.
  const unreadable = new Set<string>();
  const restore = (list: ChatMessageLike[]) => {
    chat?.setState({ messages: list });
    deps.registerRestoredCards?.(list);
  };
  // Without a workspace store nothing is open, so there is no conversation to show.
  const restoredRoot = workspace ? savedRoot : null;
  if (restoredRoot !== null) {
    if (chat) {
      try {
        const list = await conversationStorage.load(restoredRoot);
        if (list.length > 0) restore(list);
      } catch (e) {
        unreadable.add(restoredRoot);
        log.warn('conversation restore failed', e);
      }
    }
    if (memory) {
      try {
        await memory.getState().load();
      } catch (e) {
        log.warn('memory load failed', e);
      }
    }
  }

  agents?.getState().setEnabledAll({
    planner: true,
    implementer: true,
    reviewer: saved.agents.reviewer,
    security: saved.agents.security,
    qa: saved.agents.qa,
  });

  useKeyStoreStatus.getState().loaded(saved.api_keys);
  settingsStore.getState().hydrate({
    theme: saved.theme.mode,
    apiKeys: saved.api_keys,
    models: saved.models,
    agentRouting: saved.agent_routing as Record<string, RoutingEntry>,
    agentNicknames: saved.agent_nicknames,
    onboardingComplete: saved.onboarding_complete,
    tourCompleted: saved.tour_completed,
    onboardedWorkspaces: saved.onboarded_workspaces,
    tourPromptedWorkspaces: saved.tour_prompted_workspaces,
    checkpointRetentionDays: saved.checkpoint_retention_days,
  });

  deps.refreshProviders?.();
  watch(settingsStore, keySignature, () => deps.refreshProviders?.());

  // What a missing feature store would have said is carried over from the loaded record.
  const build = (size: PhysicalSize, pos: PhysicalPosition): Settings => {
    const s = settingsStore.getState();
    const tabs = editorTabs?.getState();
    const flags = agents?.getState().enabled;
    return {
      workspace_root: workspace ? workspace.getState().root : savedRoot,
      window: { width: size.width, height: size.height, x: pos.x, y: pos.y },
      editor: tabs ? { open_paths: tabs.tabs.map((t) => t.path), active_path: tabs.activePath } : saved.editor,
      agents: flags ? { reviewer: !!flags.reviewer, security: !!flags.security, qa: !!flags.qa } : saved.agents,
      theme: { mode: s.theme },
      api_keys: keysToSave(s.apiKeys),
      models: s.models,
      agent_routing: s.agentRouting,
      agent_nicknames: s.agentNicknames,
      onboarding_complete: s.onboardingComplete,
      tour_completed: s.tourCompleted,
      onboarded_workspaces: s.onboardedWorkspaces,
      tour_prompted_workspaces: s.tourPromptedWorkspaces,
      checkpoint_retention_days: s.checkpointRetentionDays,
    };
  };

  const capture = async () => {
    try {
      const [size, pos] = await Promise.all([win.outerSize(), win.outerPosition()]);
      const record = build(size, pos);
      requestedKeys.set(record, { ...settingsStore.getState().apiKeys });
      scheduleSettingsSave(record);
    } catch (e) {
      log.warn('capture failed', e);
    }
  };

  try {
    await Promise.all([win.onResized(() => void capture()), win.onMoved(() => void capture())]);
  } catch (e) {
    log.warn('window listeners failed', e);
  }

  let switching = 0;
  if (workspace) {
    let previous = workspace.getState().root;
    let queue = Promise.resolve();
    const switchRoot = async (from: string | null, to: string | null) => {
      if (from !== null && chat && !unreadable.has(from)) {
        const kept = saveable(chat.getState().messages);
        if (kept.length > 0) {
          try {
            await conversationStorage.save(from, kept);
          } catch (e) {
            log.warn('flush conv on switch failed', e);
          }
        }
      }
      if (from !== null) {
        // Only a chat begun with no workspace open carries over into one.
        if (to !== null) editorTabs?.getState().closeAll();
        chat?.getState().reset();
        memory?.getState().reset();
      }
      if (to !== null) {
        if (chat) {
          try {
            const list = await conversationStorage.load(to);
            unreadable.delete(to);
            if (list.length > 0) restore(list);
          } catch (e) {
            unreadable.add(to);
            log.warn('conv load on switch failed', e);
          }
        }
        if (memory) {
          try {
            await memory.getState().load();
          } catch (e) {
            log.warn('memory load on switch failed', e);
          }
        }
      }
      await capture();
    };
    workspace.subscribe((s) => {
      if (s.root === previous) return;
      const from = previous;
      previous = s.root;
      switching += 1;
      // One switch at a time, in the order the roots changed.
      queue = queue.then(() => switchRoot(from, s.root)).finally(() => (switching -= 1));
    });
  }

  if (editorTabs) {
    watch(
      editorTabs,
      (s) => JSON.stringify([s.activePath, s.tabs.map((t) => t.path)]),
      () => void capture(),
    );
  }
  if (agents) {
    watch(agents, (s) => JSON.stringify(sorted(s.enabled)), () => void capture());
  }
  watch(settingsStore, settingsSignature, () => void capture());
  // "Try again" after a refusal saves the typed keys once more.
  useKeyStoreStatus.subscribe((now, before) => {
    if (now.retries !== before.retries) void capture();
  });

  deps.startCheckpointRetention?.();

  await capture();

  if (chat) {
    watch(
      chat,
      (s) => chatSignature(s.messages),
      (s) => {
        // A switch in progress resets and refills the chat; none of that is the user's.
        if (switching > 0) return;
        const root = workspace?.getState().root ?? null;
        if (root !== null && !unreadable.has(root)) scheduleConversationSave(root, s.messages);
      },
    );
  }

  deps.page.addEventListener('pagehide', () => saves.flush());
}
