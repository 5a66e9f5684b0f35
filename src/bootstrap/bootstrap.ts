// Restores the user's state from the host once per page, then saves it back, debounced,
// whenever it changes.
import type { RoutingEntry } from '../ai/types';
import { createLogger } from '../lib/logger';
import type { ApiKeys, SettingsState } from '../settings/useSettingsStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the keyring's status is kept by the settings dialog's key store hook; no feature store holds it
import { isKeyringError, keysToSave, useKeyStoreStatus } from '../settingsDialog/useKeyStoreStatus';
import { PhysicalPosition, PhysicalSize, getCurrentWindow } from '../shell/window';
import type { ChatMessageLike, FeatureStores, StoreLike } from '../workbench/features';
import { conversationStorage, settingsStorage, type Settings } from './storage';
import { readSettings } from './settingsReader';
import { readStoredMessages } from './storedMessages';

const log = createLogger('bootstrap');

export const SETTINGS_SAVE_DELAY_MS = 500;

/** Whether the window was maximised when last seen: a small UI flag, kept by the page. */
export const windowMaximizedFlag = {
  key: 'velmar.window.maximized',
  read(): boolean {
    try {
      return globalThis.localStorage?.getItem(this.key) === '1';
    } catch {
      return false;
    }
  },
  write(maximized: boolean): void {
    try {
      if (maximized) globalThis.localStorage?.setItem(this.key, '1');
      else globalThis.localStorage?.removeItem(this.key);
    } catch {
      // Storage refused (private mode, quota): the window comes back unmaximised.
    }
  },
};
export const CONVERSATION_SAVE_DELAY_MS = 1500;
/** While saving the conversation fails, how often the last list is offered again. */
export const CONVERSATION_RETRY_MS = 10_000;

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
const reasonOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

type Tone = 'info' | 'ok' | 'warn' | 'danger';
// Where the bootstrap tells the user about the conversation; set once the chat is known.
let notify: (text: string, tone: Tone) => void = () => {};

export const conversationNotices = {
  saveFailed: (reason: string) =>
    `This conversation could not be saved: ${reason}. Nothing new in it survives a restart until saving works again; it is retried on its own.`,
  saveResumed: () => 'This conversation is being saved again.',
  setAside: (reason: string, aside: string) =>
    `The earlier conversation of this workspace could not be read (${reason}); the file was moved unchanged to ${aside}.`,
  entriesLeftOut: (skipped: number, total: number, aside: string) =>
    `${skipped} of the ${total} entries of the earlier conversation could not be read and ${skipped === 1 ? 'was' : 'were'} left out; the file as it was is kept at ${aside}.`,
  keptAsItWas: (what: string, reason: string) =>
    `${what} could not be moved aside (${reason}); it is left as it was, and this conversation will not be saved.`,
};
const saveable = (messages: readonly ChatMessageLike[]) => messages.filter((m) => !isStatus(m));

interface Pending<T> {
  timer: ReturnType<typeof setTimeout>;
  run: () => Promise<unknown>;
  value: T;
}

/** At most one pending save of each kind; a new schedule replaces the old one. */
function createSaves() {
  let settings: Pending<Settings> | null = null;
  let conversation: (Pending<ChatMessageLike[]> & { root: string }) | null = null;

  // Saves in flight, so that a flush can wait for them as well as for the ones it starts.
  const inflight = new Set<Promise<unknown>>();

  // The user hears once that conversations are not being saved and once that they all are again.
  // Per root, only the outcome of the latest save counts (an older one answered late changes
  // nothing), and the last list that failed is offered again until it is saved or replaced.
  const unsaved = new Map<string, { list: ChatMessageLike[]; failure: string }>();
  const latest = new Map<string, number>();
  let sequence = 0;
  let retry: ReturnType<typeof setInterval> | null = null;
  const saveConversation = (root: string, list: ChatMessageLike[], failure = 'conv save failed') => {
    const mine = ++sequence;
    latest.set(root, mine);
    return conversationStorage.save(root, list).then(
      () => {
        if (latest.get(root) !== mine || !unsaved.delete(root) || unsaved.size > 0) return;
        if (retry) clearInterval(retry);
        retry = null;
        notify(conversationNotices.saveResumed(), 'ok');
      },
      (e) => {
        log.warn(failure, e);
        if (latest.get(root) !== mine) return;
        if (unsaved.size === 0) notify(conversationNotices.saveFailed(reasonOf(e)), 'warn');
        unsaved.set(root, { list, failure });
        // Space may come back without anything in the chat changing.
        retry ??= setInterval(() => {
          for (const [r, u] of unsaved) {
            if (conversation?.root !== r) fire({ run: () => saveConversation(r, u.list, u.failure) });
          }
        }, CONVERSATION_RETRY_MS);
      },
    );
  };
  const fire = (p: Pick<Pending<unknown>, 'run'>) => {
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
            if (isKeyringError(message))
              useKeyStoreStatus.getState().refused(requestedKeys.get(record) ?? record.api_keys, message);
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
      const run = () => saveConversation(root, list);
      const p: Pending<ChatMessageLike[]> & { root: string } = {
        root,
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
    /** Saves at once, outside the debounce, with the same account of failures. */
    conversationNow(root: string, messages: readonly ChatMessageLike[], failure: string): Promise<void> {
      const run = saveConversation(root, saveable(messages), failure).finally(() => inflight.delete(run));
      inflight.add(run);
      return run;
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

// Records being built from the window and the stores; a flush waits for them, since the change
// that started one is not yet scheduled.
const capturing = new Set<Promise<void>>();

/** Before the process goes away (quit, close, an update's relaunch): nothing scheduled is left unsaved. */
export async function flushPendingSaves(): Promise<void> {
  await Promise.allSettled([...capturing]);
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

const sorted = <T>(obj: Record<string, T>) =>
  Object.keys(obj)
    .sort()
    .map((k) => [k, obj[k]] as const);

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
  const data: Record<string, unknown> =
    card.data !== null && typeof card.data === 'object' ? (card.data as Record<string, unknown>) : {};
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
  // A folder the user opens or closes while the start-up runs is their choice: the saved one, its
  // tabs and its conversation must not replace it.
  let ownChoices = workspace?.getState().choices;
  const userChose = () => workspace !== undefined && workspace.getState().choices !== ownChoices;

  let saved: Settings;
  try {
    saved = readSettings(await settingsStorage.load());
  } catch (e) {
    log.warn('load failed; starting with defaults', e);
    return;
  }

  // The window is kept as its client area (what `setSize` sets) at the position `setPosition`
  // takes, the unmaximised geometry even while maximised, so that a frame drawn by a window
  // manager never makes it come back larger.
  const restoredSize = new PhysicalSize(Math.round(saved.window.width), Math.round(saved.window.height));
  const restoredPos =
    saved.window.x !== null && saved.window.y !== null
      ? new PhysicalPosition(Math.round(saved.window.x), Math.round(saved.window.y))
      : null;
  try {
    if (restoredSize.width > 0 && restoredSize.height > 0) await win.setSize(restoredSize);
    if (restoredPos) await win.setPosition(restoredPos);
    if (windowMaximizedFlag.read() && !(await win.isMaximized())) await win.toggleMaximize();
  } catch (e) {
    log.warn('window restore failed', e);
  }

  let savedRoot = saved.workspace_root;
  if (savedRoot !== null) {
    const exists = await deps.pathExists(savedRoot).catch(() => false);
    if (!exists) {
      log.info('saved workspace_root no longer exists on disk; clearing', savedRoot);
      savedRoot = null;
    } else if (workspace && userChose()) {
      log.info('a folder was opened or closed before the saved one was restored; keeping that');
    } else if (workspace) {
      try {
        const opening = workspace.getState().openFolder(savedRoot);
        ownChoices = workspace.getState().choices;
        await opening;
      } catch (e) {
        log.warn('workspace restore failed', e);
      }
    }
  }

  if (editorTabs && !userChose()) {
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

  // A conversation that could not be read, nor moved aside, must not be replaced by what the chat
  // shows instead.
  const unreadable = new Set<string>();
  const restore = (list: ChatMessageLike[]) => {
    chat?.setState({ messages: list });
    deps.registerRestoredCards?.(list);
  };
  // Notices wait while a restore or a switch refills the chat, which would drop them with the old
  // messages.
  let switching = 0;
  const held: [string, Tone][] = [];
  notify = (text, tone) => {
    if (switching > 0) held.push([text, tone]);
    else chat?.getState().appendCard({ kind: 'status', data: { text, tone } });
  };
  const releaseNotices = () => {
    for (const [text, tone] of held.splice(0)) notify(text, tone);
  };

  /** The messages of a root's conversation and what to tell about it; anything the chat cannot take is set aside first. */
  const readConversation = async (
    root: string,
    failure: string,
  ): Promise<{ list: ChatMessageLike[]; notice: string | null }> => {
    unreadable.delete(root);
    let entries: unknown[];
    try {
      entries = await conversationStorage.load(root);
    } catch (e) {
      log.warn(failure, e);
      const reason = reasonOf(e);
      try {
        const aside = await conversationStorage.setAside(root);
        return { list: [], notice: aside === null ? null : conversationNotices.setAside(reason, aside) };
      } catch (e2) {
        log.warn('conversation set aside failed', e2);
        unreadable.add(root);
        const what = `The earlier conversation of this workspace could not be read (${reason}) and`;
        return { list: [], notice: conversationNotices.keptAsItWas(what, reasonOf(e2)) };
      }
    }
    const { messages, skipped } = readStoredMessages(entries);
    if (skipped === 0) return { list: messages, notice: null };
    log.warn(`left out ${skipped} unreadable entries of the conversation`);
    let aside: string | null;
    try {
      aside = await conversationStorage.setAside(root);
    } catch (e) {
      log.warn('conversation set aside failed', e);
      unreadable.add(root);
      const what = `${skipped} of the ${entries.length} entries of the earlier conversation could not be read, and the file`;
      return { list: messages, notice: conversationNotices.keptAsItWas(what, reasonOf(e)) };
    }
    // What the chat shows is what the file holds from now on, even with nothing changed.
    await saves.conversationNow(root, messages, 'conv save failed');
    return {
      list: messages,
      notice: aside === null ? null : conversationNotices.entriesLeftOut(skipped, entries.length, aside),
    };
  };

  // Without a workspace store nothing is open, so there is no conversation to show.
  const choseFirst = userChose();
  const restoredRoot = workspace ? (choseFirst ? workspace.getState().root : savedRoot) : null;
  if (restoredRoot !== null) {
    if (chat) {
      // The restore replaces the messages: what is told while reading comes after it.
      switching += 1;
      const { list, notice } = await readConversation(restoredRoot, 'conversation restore failed');
      if (list.length > 0) restore(list);
      if (notice) held.unshift([notice, 'warn']);
      switching -= 1;
      releaseNotices();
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

  type Geometry = { size: PhysicalSize; pos: PhysicalPosition };
  const same = (a: Geometry, b: Geometry) =>
    a.size.width === b.size.width && a.size.height === b.size.height && a.pos.x === b.pos.x && a.pos.y === b.pos.y;
  // The window manager may report the maximised size a moment before the maximised state, so the
  // geometry before that one is kept too.
  let normal: Geometry | null = null;
  let beforeNormal: Geometry | null = null;
  const fallback = (): Geometry => ({ size: restoredSize, pos: restoredPos ?? new PhysicalPosition(0, 0) });
  const geometry = async (): Promise<Geometry> => {
    const [maximized, size, pos] = await Promise.all([win.isMaximized(), win.innerSize(), win.outerPosition()]);
    windowMaximizedFlag.write(maximized);
    const now = { size, pos };
    if (!maximized) {
      if (!normal || !same(normal, now)) [beforeNormal, normal] = [normal, now];
      return now;
    }
    if (normal && same(normal, now)) [normal, beforeNormal] = [beforeNormal, null];
    return normal ?? fallback();
  };

  const capture = () => {
    const run = captureNow().finally(() => capturing.delete(run));
    capturing.add(run);
    return run;
  };
  const captureNow = async () => {
    try {
      const { size, pos } = await geometry();
      const record = build(size, pos);
      // A window that was never placed (no saved position, not yet moved) stays for the system to place.
      if (restoredPos === null && normal === null) record.window = { ...record.window, x: null, y: null };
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

  if (workspace) {
    // After the user's own choice the chat holds what was read for it, and a folder still opening
    // then is switched to below.
    let previous = choseFirst ? restoredRoot : workspace.getState().root;
    let queue = Promise.resolve();
    const switchRoot = async (from: string | null, to: string | null) => {
      if (from !== null && chat && !unreadable.has(from)) {
        const kept = saveable(chat.getState().messages);
        if (kept.length > 0) await saves.conversationNow(from, kept, 'flush conv on switch failed');
      }
      if (from !== null) {
        // Only a chat begun with no workspace open carries over into one.
        if (to !== null) editorTabs?.getState().closeAll();
        chat?.getState().reset();
        memory?.getState().reset();
      }
      if (to !== null) {
        if (chat) {
          const { list, notice } = await readConversation(to, 'conv load on switch failed');
          if (list.length > 0) restore(list);
          if (notice) held.unshift([notice, 'warn']);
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
    const onRoot = (root: string | null) => {
      if (root === previous) return;
      const from = previous;
      previous = root;
      switching += 1;
      // One switch at a time, in the order the roots changed.
      queue = queue
        .then(() => switchRoot(from, root))
        .finally(() => {
          switching -= 1;
          if (switching === 0) releaseNotices();
        });
    };
    workspace.subscribe((s) => onRoot(s.root));
    onRoot(workspace.getState().root);
  }

  if (editorTabs) {
    watch(
      editorTabs,
      (s) => JSON.stringify([s.activePath, s.tabs.map((t) => t.path)]),
      () => void capture(),
    );
  }
  if (agents) {
    watch(
      agents,
      (s) => JSON.stringify(sorted(s.enabled)),
      () => void capture(),
    );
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
