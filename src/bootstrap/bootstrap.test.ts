import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { installFakeBridge, removeFakeBridge, type SentCall } from '../test/fakeBridge';
import type {
  AgentsFeature,
  ChatFeature,
  ChatMessageLike,
  EditorTabsFeature,
  FeatureStores,
  MemoryFeature,
  WorkspaceFeature,
} from '../workbench/features';
import type { Settings } from './storage';

// The event module keeps its host subscription for the page's life, so every test loads the
// modules afresh against its own fake host.
type Modules = {
  runBootstrap: typeof import('./bootstrap').runBootstrap;
  flushPendingSaves: typeof import('./bootstrap').flushPendingSaves;
  useSettingsStore: typeof import('../settings/useSettingsStore').useSettingsStore;
};
async function load(): Promise<Modules> {
  vi.resetModules();
  const { runBootstrap, flushPendingSaves } = await import('./bootstrap');
  const { useSettingsStore } = await import('../settings/useSettingsStore');
  return { runBootstrap, flushPendingSaves, useSettingsStore };
}

function savedRecord(change: Partial<Settings> = {}): Settings {
  return {
    workspace_root: null,
    window: { width: 1440, height: 900, x: 10, y: 20 },
    editor: { open_paths: [], active_path: null },
    agents: { reviewer: true, security: false, qa: true },
    theme: { mode: 'light' },
    api_keys: { anthropic: 'sk-ant-123', openai: null },
    models: { anthropic: 'claude-opus-4-20250514', openai: 'gpt-4o' },
    agent_routing: {},
    agent_nicknames: {},
    onboarding_complete: true,
    tour_completed: false,
    onboarded_workspaces: [],
    tour_prompted_workspaces: [],
    checkpoint_retention_days: null,
    ...change,
  };
}

interface HostOptions {
  record?: Settings | 'fail';
  /** The keyring refuses to store this Anthropic key (a Cancel at its unlock prompt). */
  refusedKey?: string;
  existing?: string[];
  conversations?: Record<string, ChatMessageLike[] | 'fail'>;
  /** Roots whose conversation file cannot be moved aside. */
  asideRefused?: string[];
  /** While it holds a text, every conversation save is refused with it. */
  saveRefused?: { text: string | null };
  files?: string[];
}

function fakeHost(opts: HostOptions = {}) {
  const size = { width: 1600, height: 1000 };
  const position = { x: 5, y: 6 };
  const state = { maximized: false };
  const reads = new Map<string, unknown>();
  const host = installFakeBridge((cmd, args) => {
    switch (cmd) {
      case 'settings_load':
        if (opts.record === 'fail') throw 'settings.json: permission denied';
        return opts.record ?? savedRecord();
      case 'settings_save': {
        const keys = (args!.settings as Settings).api_keys;
        if (opts.refusedKey !== undefined && keys.anthropic === opts.refusedKey) throw 'keychain set: Prompt dismissed';
        return null;
      }
      case 'conversation_save':
        if (opts.saveRefused?.text) throw opts.saveRefused.text;
        return null;
      case 'conversation_read': {
        const c = opts.conversations?.[args!.workspaceRoot as string] ?? [];
        if (c === 'fail') throw 'conversation unreadable';
        reads.set(`read-${reads.size}`, c);
        return { read: `read-${reads.size - 1}`, pieces: 1 };
      }
      case 'conversation_read_piece':
        return (reads.get(args!.read as string) as unknown[]).map((entry) => ({ entry }));
      case 'conversation_set_aside': {
        const root = args!.workspaceRoot as string;
        if (opts.asideRefused?.includes(root)) throw 'Permission denied';
        return `${root}.unreadable-1`;
      }
      case 'path_exists_unscoped':
        return (opts.existing ?? []).includes(args!.path as string);
      case 'set_workspace':
        return args!.root;
      case 'read_dir':
        return [];
      case 'plugin:window|inner_size':
        return size;
      case 'plugin:window|outer_size':
        // A frame drawn around the client area: never what is saved.
        return { width: size.width + 2, height: size.height + 30 };
      case 'plugin:window|is_maximized':
        return state.maximized;
      case 'plugin:window|toggle_maximize':
        state.maximized = !state.maximized;
        return null;
      case 'plugin:window|outer_position':
        return position;
      default:
        return null;
    }
  });
  const sent = (cmd: string) => host.calls.filter((c: SentCall) => c.cmd === cmd);
  return { ...host, size, position, state, sent };
}

function fakeStores(opts: { files?: string[] } = {}) {
  const workspace = create<WorkspaceFeature>()((set) => ({
    root: null,
    openFolder: vi.fn(async (path: string) => set({ root: path })),
  }));
  const editorTabs = create<EditorTabsFeature>()((set, get) => ({
    tabs: [],
    activePath: null,
    cursor: null,
    open: vi.fn(async (path: string) => {
      if (!(opts.files ?? []).includes(path)) throw `read failed: ${path}`;
      if (!get().tabs.some((t) => t.path === path))
        set((s) => ({ tabs: [...s.tabs, { path, content: '', baseline: '' }] }));
      set({ activePath: path });
    }),
    setActive: vi.fn((path: string) => set({ activePath: path })),
    closeAll: vi.fn(() => set({ tabs: [], activePath: null })),
  }));
  const agents = create<AgentsFeature>()((set) => ({
    enabled: { planner: true, implementer: true, reviewer: true, security: true, qa: true },
    setEnabledAll: vi.fn((flags) =>
      set({ enabled: { planner: true, implementer: true, reviewer: true, security: true, qa: true, ...flags } }),
    ),
  }));
  const chat = create<ChatFeature>()((set) => ({
    messages: [],
    reset: vi.fn(() => set({ messages: [] })),
    appendCard: vi.fn((card) => {
      const id = `card-${Math.random()}`;
      set((s) => ({ messages: [...s.messages, { id, role: 'assistant', content: '', card }] }));
      return id;
    }),
  }));
  const memory = create<MemoryFeature>()(() => ({ load: vi.fn(async () => {}), reset: vi.fn() }));
  return { workspace, editorTabs, agents, chat, memory } satisfies FeatureStores;
}

const msg = (id: string, content = 'hi', kind?: string): ChatMessageLike => ({
  id,
  role: 'assistant',
  content,
  ...(kind ? { card: { kind, data: {} } } : {}),
});

const notices = (stores: ReturnType<typeof fakeStores>) =>
  stores.chat
    .getState()
    .messages.filter((m) => m.card?.kind === 'status')
    .map((m) => (m.card!.data as { text: string }).text);

const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

let m: Modules;
beforeEach(async () => {
  vi.useFakeTimers();
  m = await load();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

async function boot(host: ReturnType<typeof fakeHost>, stores: FeatureStores = fakeStores(), extra = {}) {
  const page = new EventTarget();
  const deps = {
    insideHost: true,
    pathExists: (path: string) => host.bridge.invoke('path_exists_unscoped', { path }) as Promise<boolean>,
    settingsStore: m.useSettingsStore,
    stores,
    page,
    ...extra,
  };
  await m.runBootstrap(deps);
  return { page, stores };
}

describe('start-up', () => {
  it('outside the desktop host calls nothing', async () => {
    const host = fakeHost();
    await m.runBootstrap({
      insideHost: false,
      pathExists: async () => true,
      settingsStore: m.useSettingsStore,
      stores: fakeStores(),
      page: new EventTarget(),
    });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(host.calls).toStrictEqual([]);
    expect(m.useSettingsStore.getState().hydrated).toBe(false);
  });

  it('a failed settings_load keeps the defaults and never saves anything', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = fakeHost({ record: 'fail' });
    const stores = fakeStores();
    await boot(host, stores);
    expect(warn).toHaveBeenCalledWith(
      '[warn] bootstrap: load failed; starting with defaults',
      'settings.json: permission denied',
    );
    expect(m.useSettingsStore.getState()).toMatchObject({ hydrated: false, theme: 'dark', onboardingComplete: false });
    expect(stores.agents.getState().setEnabledAll).not.toHaveBeenCalled();
    m.useSettingsStore.getState().setTheme('light');
    stores.workspace.setState({ root: '/w' });
    stores.chat.setState({ messages: [msg('a')] });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(host.calls.map((c) => c.cmd)).toStrictEqual(['settings_load']);
    expect(m.useSettingsStore.getState().hydrated).toBe(false);
  });

  it.each<[string, Settings['window'], unknown[], unknown[]]>([
    [
      'a full record',
      { width: 1512.4, height: 981.6, x: 10.5, y: -3.2 },
      [{ type: 'Physical', width: 1512, height: 982 }],
      [{ type: 'Physical', x: 11, y: -3 }],
    ],
    ['a width of 0', { width: 0, height: 900, x: 1, y: 2 }, [], [{ type: 'Physical', x: 1, y: 2 }]],
    [
      'x set and y null',
      { width: 800, height: 600, x: 4, y: null },
      [{ type: 'Physical', width: 800, height: 600 }],
      [],
    ],
  ])('window restore with %s', async (_, window, sizes, positions) => {
    const host = fakeHost({ record: savedRecord({ window }) });
    await boot(host);
    expect(host.sent('plugin:window|set_size').map((c) => c.args!.size)).toStrictEqual(sizes);
    expect(host.sent('plugin:window|set_position').map((c) => c.args!.position)).toStrictEqual(positions);
  });

  it('hydrates the settings store, the agents and the providers from the record', async () => {
    const refreshProviders = vi.fn(() => expect(m.useSettingsStore.getState().hydrated).toBe(true));
    const host = fakeHost({
      record: savedRecord({ checkpoint_retention_days: 14, tour_prompted_workspaces: ['/a', '/a'] }),
    });
    const stores = fakeStores();
    await boot(host, stores, { refreshProviders });
    expect(m.useSettingsStore.getState()).toMatchObject({
      hydrated: true,
      theme: 'light',
      apiKeys: { anthropic: 'sk-ant-123', openai: null },
      checkpointRetentionDays: 14,
      tourPromptedWorkspaces: ['/a'],
    });
    expect(stores.agents.getState().setEnabledAll).toHaveBeenCalledWith({
      planner: true,
      implementer: true,
      reviewer: true,
      security: false,
      qa: true,
    });
    expect(refreshProviders).toHaveBeenCalledTimes(1);
    m.useSettingsStore.getState().setTheme('dark');
    expect(refreshProviders).toHaveBeenCalledTimes(1);
    m.useSettingsStore.getState().setApiKeys({ openai: 'sk-openai' });
    expect(refreshProviders).toHaveBeenCalledTimes(2);
  });

  it('restores an existing workspace with its tabs, conversation and memory', async () => {
    const host = fakeHost({
      record: savedRecord({
        workspace_root: '/w',
        editor: { open_paths: ['/w/a.ts', '/w/b.ts'], active_path: '/w/a.ts' },
      }),
      existing: ['/w'],
      conversations: { '/w': [msg('m1')] },
    });
    const stores = fakeStores({ files: ['/w/a.ts', '/w/b.ts'] });
    await boot(host, stores);
    expect(stores.workspace.getState().root).toBe('/w');
    expect(stores.editorTabs.getState()).toMatchObject({ activePath: '/w/a.ts' });
    expect(stores.editorTabs.getState().tabs.map((t) => t.path)).toStrictEqual(['/w/a.ts', '/w/b.ts']);
    expect(stores.chat.getState().messages).toStrictEqual([msg('m1')]);
    expect(stores.memory.getState().load).toHaveBeenCalledOnce();
  });

  // The user acts while the saved folder's check is still on its way; the workspace is the real store.
  describe.each([
    ['opens another folder', '/other', ['m-other']],
    ['closes the folder', null, []],
  ] as const)('a user who %s before the saved folder is restored', (_what, chosen, messages) => {
    it('keeps that choice: no saved folder, none of its tabs, the conversation of what is open', async () => {
      const host = fakeHost({
        record: savedRecord({
          workspace_root: '/w',
          editor: { open_paths: ['/w/a.ts'], active_path: '/w/a.ts' },
        }),
        existing: ['/w', '/other'],
        conversations: { '/w': [msg('m-saved')], '/other': [msg('m-other')] },
      });
      const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
      const stores = { ...fakeStores({ files: ['/w/a.ts'] }), workspace: useWorkspaceStore };
      let checked!: (exists: boolean) => void;
      const booting = boot(host, stores, { pathExists: () => new Promise<boolean>((r) => (checked = r)) });
      await settle();
      if (chosen) await useWorkspaceStore.getState().openFolder(chosen);
      else useWorkspaceStore.getState().close();
      checked(true);
      await booting;
      await settle();
      expect(useWorkspaceStore.getState().root).toBe(chosen);
      expect(host.sent('set_workspace').map((c) => c.args?.root)).toStrictEqual(chosen ? [chosen] : []);
      expect(stores.editorTabs.getState().tabs).toStrictEqual([]);
      expect(stores.chat.getState().messages.map((m) => m.id)).toStrictEqual(messages);
    });
  });

  it('a folder the user opens while the saved one is still opening wins, with its conversation', async () => {
    const host = fakeHost({
      record: savedRecord({ workspace_root: '/w' }),
      existing: ['/w'],
      conversations: { '/w': [msg('m-saved')], '/other': [msg('m-other')] },
    });
    const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
    const stores = { ...fakeStores(), workspace: useWorkspaceStore };
    const booting = boot(host, stores);
    // The restore has asked the host for the saved folder; the user's own choice comes next.
    for (let i = 0; i < 100 && host.sent('set_workspace').length === 0; i++) await Promise.resolve();
    expect(host.sent('set_workspace').length).toBe(1);
    await useWorkspaceStore.getState().openFolder('/other');
    await booting;
    await settle();
    expect(useWorkspaceStore.getState().root).toBe('/other');
    expect(stores.chat.getState().messages.map((m) => m.id)).toStrictEqual(['m-other']);
  });

  it('a deleted workspace folder is cleared: nothing loaded, each tab warns, the save writes null', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const info = vi.spyOn(console, 'log').mockImplementation(() => {});
    const host = fakeHost({
      record: savedRecord({
        workspace_root: '/gone',
        editor: { open_paths: ['/gone/a.ts', '/gone/b.ts'], active_path: null },
      }),
    });
    const stores = fakeStores();
    await boot(host, stores);
    expect(info).toHaveBeenCalledWith(
      '[info] bootstrap: saved workspace_root no longer exists on disk; clearing',
      '/gone',
    );
    expect(stores.workspace.getState().openFolder).not.toHaveBeenCalled();
    expect(host.sent('conversation_read')).toStrictEqual([]);
    expect(stores.memory.getState().load).not.toHaveBeenCalled();
    expect(warn.mock.calls.map((c) => c[0])).toStrictEqual([
      '[warn] bootstrap: could not restore tab /gone/a.ts',
      '[warn] bootstrap: could not restore tab /gone/b.ts',
    ]);
    await vi.advanceTimersByTimeAsync(500);
    const [save] = host.sent('settings_save');
    expect((save.args!.settings as Settings).workspace_root).toBeNull();
  });

  it('a saved active path that is not open leaves the last reopened tab active', async () => {
    const host = fakeHost({
      record: savedRecord({
        workspace_root: '/w',
        editor: { open_paths: ['/w/a.ts', '/w/b.ts'], active_path: '/w/c.ts' },
      }),
      existing: ['/w'],
    });
    const stores = fakeStores({ files: ['/w/a.ts', '/w/b.ts'] });
    await boot(host, stores);
    expect(stores.editorTabs.getState().activePath).toBe('/w/b.ts');
    expect(stores.editorTabs.getState().setActive).not.toHaveBeenCalled();
  });

  it('starts the checkpoint retention once', async () => {
    const startCheckpointRetention = vi.fn();
    await boot(fakeHost(), fakeStores(), { startCheckpointRetention });
    expect(startCheckpointRetention).toHaveBeenCalledOnce();
  });
});

describe('settings saves', () => {
  it('writes the restored record back once, with the window as it is now', async () => {
    const host = fakeHost({ record: savedRecord({ checkpoint_retention_days: 3 }) });
    await boot(host);
    await vi.advanceTimersByTimeAsync(499);
    expect(host.sent('settings_save')).toStrictEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.sent('settings_save')).toStrictEqual([
      {
        cmd: 'settings_save',
        args: {
          settings: savedRecord({
            window: { width: 1600, height: 1000, x: 5, y: 6 },
            checkpoint_retention_days: 3,
          }),
        },
      },
    ]);
    expect(Object.keys(host.sent('settings_save')[0].args!.settings as object)).toStrictEqual(
      Object.keys(savedRecord()),
    );
  });

  it('a burst of changes sends one settings_save 500 ms after the last, with the last record', async () => {
    const host = fakeHost();
    await boot(host);
    await vi.advanceTimersByTimeAsync(1000);
    host.calls.length = 0;
    const s = m.useSettingsStore.getState();
    for (let i = 0; i < 20; i++) {
      s.setAgentNickname('planner', `P${i}`);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(399);
    expect(host.sent('settings_save')).toStrictEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const saves = host.sent('settings_save');
    expect(saves).toHaveLength(1);
    expect((saves[0].args!.settings as Settings).agent_nicknames).toStrictEqual({ planner: 'P19' });
  });

  it('flushPendingSaves sends a waiting save at once, and nothing is sent twice', async () => {
    const host = fakeHost();
    await boot(host);
    await vi.advanceTimersByTimeAsync(1000);
    host.calls.length = 0;
    m.useSettingsStore.getState().setAgentNickname('planner', 'Now');
    await vi.advanceTimersByTimeAsync(100);
    expect(host.sent('settings_save')).toStrictEqual([]);
    await m.flushPendingSaves();
    const saves = host.sent('settings_save');
    expect(saves).toHaveLength(1);
    expect((saves[0].args!.settings as Settings).agent_nicknames).toStrictEqual({ planner: 'Now' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.sent('settings_save')).toHaveLength(1);
  });

  it('flushPendingSaves right after a change, while its record is still being built, saves it', async () => {
    const host = fakeHost();
    await boot(host);
    await vi.advanceTimersByTimeAsync(1000);
    host.calls.length = 0;
    m.useSettingsStore.getState().setAgentNickname('planner', 'Late');
    // No time passes: the window queries of the capture are still unanswered.
    await m.flushPendingSaves();
    const saves = host.sent('settings_save');
    expect(saves).toHaveLength(1);
    expect((saves[0].args!.settings as Settings).agent_nicknames).toStrictEqual({ planner: 'Late' });
  });

  describe('maximising', () => {
    beforeEach(() => localStorage.clear());
    const lastWindow = (host: ReturnType<typeof fakeHost>) => {
      const saves = host.sent('settings_save');
      return (saves[saves.length - 1].args!.settings as Settings).window;
    };
    const maximise = async (host: ReturnType<typeof fakeHost>, sizeFirst: boolean) => {
      const grow = () => {
        Object.assign(host.size, { width: 1920, height: 1050 });
        Object.assign(host.position, { x: 0, y: 0 });
        host.deliver('window:resized', { ...host.size });
      };
      if (sizeFirst) grow();
      await vi.advanceTimersByTimeAsync(10);
      host.state.maximized = true;
      if (!sizeFirst) grow();
      host.deliver('window:resized', { ...host.size });
      await vi.advanceTimersByTimeAsync(600);
    };

    it.each([
      ['the state before the size', false],
      ['the size before the state', true],
    ])('a maximised window keeps its client area and position from before (%s)', async (_, sizeFirst) => {
      const host = fakeHost();
      await boot(host);
      await vi.advanceTimersByTimeAsync(600);
      expect(lastWindow(host)).toStrictEqual({ width: 1600, height: 1000, x: 5, y: 6 });
      await maximise(host, sizeFirst);
      expect(lastWindow(host)).toStrictEqual({ width: 1600, height: 1000, x: 5, y: 6 });
      expect(localStorage.getItem('velmar.window.maximized')).toBe('1');
    });

    it('a window left maximised comes back maximised over its unmaximised geometry', async () => {
      localStorage.setItem('velmar.window.maximized', '1');
      const host = fakeHost({ record: savedRecord({ window: { width: 1200, height: 800, x: 40, y: 50 } }) });
      await boot(host);
      expect(host.sent('plugin:window|set_size').map((c) => c.args!.size)).toStrictEqual([
        { type: 'Physical', width: 1200, height: 800 },
      ]);
      expect(host.sent('plugin:window|toggle_maximize')).toHaveLength(1);
      Object.assign(host.size, { width: 1920, height: 1050 });
      host.deliver('window:resized', { ...host.size });
      await vi.advanceTimersByTimeAsync(600);
      expect(lastWindow(host)).toStrictEqual({ width: 1200, height: 800, x: 40, y: 50 });
      // Unmaximised by the user: from then on the window is saved as it is.
      host.state.maximized = false;
      Object.assign(host.size, { width: 1200, height: 800 });
      host.deliver('window:resized', { ...host.size });
      await vi.advanceTimersByTimeAsync(600);
      expect(localStorage.getItem('velmar.window.maximized')).toBeNull();
    });
  });

  it('dragging the window sends one save after the drag ends', async () => {
    const host = fakeHost();
    await boot(host);
    await vi.advanceTimersByTimeAsync(1000);
    host.calls.length = 0;
    for (let i = 0; i < 40; i++) {
      host.position.x = i;
      host.deliver('window:moved', { x: i, y: 6 });
      await vi.advanceTimersByTimeAsync(50);
    }
    await vi.advanceTimersByTimeAsync(500);
    const saves = host.sent('settings_save');
    expect(saves).toHaveLength(1);
    expect((saves[0].args!.settings as Settings).window).toStrictEqual({ width: 1600, height: 1000, x: 39, y: 6 });
  });

  it.each<[string, boolean, (s: ReturnType<typeof fakeStores>, m: Modules) => void]>([
    ['a retention change', true, (_, m) => m.useSettingsStore.getState().setCheckpointRetentionDays(7)],
    ['a nickname change', true, (_, m) => m.useSettingsStore.getState().setAgentNickname('qa', 'Q')],
    ['an onboarded workspace', true, (_, m) => m.useSettingsStore.getState().markWorkspaceOnboarded('/x')],
    ['an agent flag', true, (s) => s.agents.getState().setEnabledAll({ qa: false })],
    ['a tab change', true, (s) => s.editorTabs.setState({ activePath: '/w/a.ts' })],
    ['a caret move', false, (s) => s.editorTabs.setState({ cursor: { line: 2, column: 3 } })],
    ['the same theme again', false, (_, m) => m.useSettingsStore.getState().setTheme('light')],
  ])('%s saves: %s', async (_, saves, change) => {
    const host = fakeHost();
    const stores = fakeStores();
    await boot(host, stores);
    await vi.advanceTimersByTimeAsync(1000);
    host.calls.length = 0;
    change(stores, m);
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.sent('settings_save')).toHaveLength(saves ? 1 : 0);
  });

  it('a failed save is logged and the next change saves again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = fakeHost();
    await boot(host);
    host.bridge.invoke.mockImplementationOnce(async (cmd: string) => {
      host.calls.push({ cmd, args: undefined });
      throw 'disk full';
    });
    await vi.advanceTimersByTimeAsync(500);
    expect(warn).toHaveBeenCalledWith('[warn] bootstrap: save failed', 'disk full');
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.sent('settings_save')).toHaveLength(1);
    m.useSettingsStore.getState().setTourCompleted(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(host.sent('settings_save')).toHaveLength(2);
  });

  it('pagehide sends the pending saves at once', async () => {
    const host = fakeHost({ record: savedRecord({ workspace_root: '/w' }), existing: ['/w'] });
    const stores = fakeStores();
    const { page } = await boot(host, stores);
    await vi.advanceTimersByTimeAsync(1000);
    host.calls.length = 0;
    m.useSettingsStore.getState().setTheme('dark');
    stores.chat.setState({ messages: [msg('a')] });
    await settle();
    page.dispatchEvent(new Event('pagehide'));
    await settle();
    expect(host.sent('settings_save')).toHaveLength(1);
    expect(host.sent('conversation_save')).toStrictEqual([
      { cmd: 'conversation_save', args: { workspaceRoot: '/w', messages: [msg('a')] } },
    ]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.calls.filter((c) => c.cmd.endsWith('_save'))).toHaveLength(2);
  });
});

describe('conversation saves', () => {
  async function bootIn(
    root: string | null,
    conversations: HostOptions['conversations'] = {},
    asideRefused: string[] = [],
    saveRefused?: HostOptions['saveRefused'],
  ) {
    const host = fakeHost({
      record: savedRecord({ workspace_root: root }),
      existing: ['/a', '/b'],
      conversations,
      asideRefused,
      saveRefused,
    });
    const stores = fakeStores();
    await boot(host, stores);
    await vi.advanceTimersByTimeAsync(1000);
    host.calls.length = 0;
    return { host, stores };
  }

  it('saves 1,500 ms after the last change, without "status" cards', async () => {
    const { host, stores } = await bootIn('/a');
    stores.chat.setState({ messages: [msg('u1', 'fix it'), msg('s1', '', 'status'), msg('p1', '', 'plan')] });
    await vi.advanceTimersByTimeAsync(1000);
    stores.chat.setState({ messages: [...stores.chat.getState().messages, msg('a2', 'streamed')] });
    await vi.advanceTimersByTimeAsync(1499);
    expect(host.sent('conversation_save')).toStrictEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.sent('conversation_save')).toStrictEqual([
      {
        cmd: 'conversation_save',
        args: { workspaceRoot: '/a', messages: [msg('u1', 'fix it'), msg('p1', '', 'plan'), msg('a2', 'streamed')] },
      },
    ]);
  });

  it('a list of only "status" cards is saved as empty by the debounce, and the switch flush writes nothing', async () => {
    const { host, stores } = await bootIn('/a');
    stores.chat.setState({ messages: [msg('s1', 'working', 'status')] });
    await vi.advanceTimersByTimeAsync(1500);
    expect(host.sent('conversation_save')).toStrictEqual([
      { cmd: 'conversation_save', args: { workspaceRoot: '/a', messages: [] } },
    ]);
    host.calls.length = 0;
    stores.workspace.setState({ root: '/b' });
    await settle();
    expect(host.sent('conversation_save')).toStrictEqual([]);
  });

  it('a change that keeps the signature saves nothing', async () => {
    const { host, stores } = await bootIn('/a');
    stores.chat.setState({ messages: [msg('p1', '', 'plan')] });
    await vi.advanceTimersByTimeAsync(1500);
    host.calls.length = 0;
    stores.chat.setState({ messages: [{ ...msg('p1', '', 'plan'), card: { kind: 'plan', data: { more: 1 } } }] });
    await vi.advanceTimersByTimeAsync(3000);
    expect(host.sent('conversation_save')).toStrictEqual([]);
  });

  const card = (id: string, kind: string, data: Record<string, unknown>): ChatMessageLike => ({
    id,
    role: 'assistant',
    content: '',
    card: { kind, data },
  });

  it.each([
    [
      'a plan approved',
      card('c', 'plan', { plan: {}, state: 'pending' }),
      card('c', 'plan', { plan: {}, state: 'approved' }),
    ],
    [
      'a patch rejected',
      card('c', 'patch', { patch: {}, state: 'pending' }),
      card('c', 'patch', { patch: {}, state: 'rejected' }),
    ],
    [
      'a result reverted',
      card('c', 'apply_result', { state: 'applied' }),
      card('c', 'apply_result', { state: 'reverted' }),
    ],
    [
      'a debug fix picked',
      card('c', 'debug_analysis', { pickedFixName: null }),
      card('c', 'debug_analysis', { pickedFixName: 'Guard' }),
    ],
    [
      'a uat run finished',
      card('c', 'uat', { story: {}, result: null }),
      card('c', 'uat', { story: {}, result: { verdict: 'pass' } }),
    ],
  ])('%s is saved 1,500 ms later and flushed on page hide', async (_, before, after) => {
    const host = fakeHost({ record: savedRecord({ workspace_root: '/a' }), existing: ['/a'] });
    const stores = fakeStores();
    const { page } = await boot(host, stores);
    stores.chat.setState({ messages: [before] });
    await vi.advanceTimersByTimeAsync(1500);
    host.calls.length = 0;

    stores.chat.setState({ messages: [after] });
    await vi.advanceTimersByTimeAsync(1499);
    expect(host.sent('conversation_save')).toStrictEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.sent('conversation_save')).toStrictEqual([
      { cmd: 'conversation_save', args: { workspaceRoot: '/a', messages: [after] } },
    ]);

    host.calls.length = 0;
    stores.chat.setState({ messages: [before] });
    await settle();
    page.dispatchEvent(new Event('pagehide'));
    await settle();
    expect(host.sent('conversation_save')).toStrictEqual([
      { cmd: 'conversation_save', args: { workspaceRoot: '/a', messages: [before] } },
    ]);
  });

  it.each([
    [
      'a pick on a card that is no debug card',
      card('c', 'plan', { state: 'pending', pickedFixName: 'x' }),
      { state: 'pending', pickedFixName: 'y' },
    ],
    [
      'a uat result replaced by another',
      card('c', 'uat', { result: { verdict: 'fail' } }),
      { result: { verdict: 'pass' } },
    ],
    ['data of the wrong shape', { ...card('c', 'patch', {}), card: { kind: 'patch', data: 'junk' } }, 42],
  ])('%s changes no signature', async (_, before, data) => {
    const { host, stores } = await bootIn('/a');
    stores.chat.setState({ messages: [before as ChatMessageLike] });
    await vi.advanceTimersByTimeAsync(1500);
    host.calls.length = 0;
    stores.chat.setState({
      messages: [{ ...(before as ChatMessageLike), card: { kind: (before as ChatMessageLike).card!.kind, data } }],
    });
    await vi.advanceTimersByTimeAsync(3000);
    expect(host.sent('conversation_save')).toStrictEqual([]);
  });

  it('hands every restored conversation to the card registration, at start and on a switch', async () => {
    const host = fakeHost({
      record: savedRecord({ workspace_root: '/a' }),
      existing: ['/a', '/b'],
      conversations: { '/a': [msg('p1', '', 'plan')], '/b': [msg('b1', '', 'patch')] },
    });
    const stores = fakeStores();
    const registerRestoredCards = vi.fn();
    await boot(host, stores, { registerRestoredCards });
    expect(registerRestoredCards.mock.calls).toStrictEqual([[[msg('p1', '', 'plan')]]]);
    stores.workspace.setState({ root: '/b' });
    await settle();
    expect(registerRestoredCards.mock.calls).toStrictEqual([[[msg('p1', '', 'plan')]], [[msg('b1', '', 'patch')]]]);
    expect(stores.chat.getState().messages).toStrictEqual([msg('b1', '', 'patch')]);
  });

  it('with no workspace open nothing is scheduled', async () => {
    const { host, stores } = await bootIn(null);
    stores.chat.setState({ messages: [msg('a')] });
    await vi.advanceTimersByTimeAsync(3000);
    expect(host.sent('conversation_save')).toStrictEqual([]);
  });

  it('switching from A to B saves A at once, empties tabs, chat and memory, then shows B', async () => {
    const { host, stores } = await bootIn('/a', { '/b': [msg('b1', 'from b')] });
    stores.chat.setState({ messages: [msg('a1', 'from a'), msg('s', '', 'status')] });
    stores.editorTabs.setState({ tabs: [{ path: '/a/x.ts', content: '', baseline: '' }], activePath: '/a/x.ts' });
    stores.workspace.setState({ root: '/b' });
    await settle();
    expect(host.sent('conversation_save')).toStrictEqual([
      { cmd: 'conversation_save', args: { workspaceRoot: '/a', messages: [msg('a1', 'from a')] } },
    ]);
    expect(stores.editorTabs.getState().closeAll).toHaveBeenCalledOnce();
    expect(stores.chat.getState().reset).toHaveBeenCalledOnce();
    expect(stores.memory.getState().reset).toHaveBeenCalledOnce();
    // Once for A at start, once for B.
    expect(stores.memory.getState().load).toHaveBeenCalledTimes(2);
    expect(stores.chat.getState().messages).toStrictEqual([msg('b1', 'from b')]);
    // Neither the reset nor the loaded list is written back as if the user had changed B.
    // (The save for A scheduled before the switch still runs, with A's messages.)
    await vi.advanceTimersByTimeAsync(3000);
    expect(host.sent('conversation_save').map((c) => c.args)).toStrictEqual([
      { workspaceRoot: '/a', messages: [msg('a1', 'from a')] },
      { workspaceRoot: '/a', messages: [msg('a1', 'from a')] },
    ]);
  });

  it('B with no saved conversation is not overwritten by the reset during the switch', async () => {
    const { host, stores } = await bootIn('/a');
    stores.chat.setState({ messages: [msg('a1')] });
    await vi.advanceTimersByTimeAsync(1500);
    host.calls.length = 0;
    stores.workspace.setState({ root: '/b' });
    await settle();
    await vi.advanceTimersByTimeAsync(3000);
    expect(host.sent('conversation_save').map((c) => c.args!.workspaceRoot)).toStrictEqual(['/a']);
    stores.chat.setState({ messages: [msg('b1')] });
    await vi.advanceTimersByTimeAsync(1500);
    expect(host.sent('conversation_save').map((c) => c.args!.workspaceRoot)).toStrictEqual(['/a', '/b']);
  });

  it('going from A to no workspace saves A and resets the chat and memory, keeping tabs', async () => {
    const { host, stores } = await bootIn('/a');
    stores.chat.setState({ messages: [msg('a1')] });
    stores.workspace.setState({ root: null });
    await settle();
    expect(host.sent('conversation_save').map((c) => c.args!.workspaceRoot)).toStrictEqual(['/a']);
    expect(stores.chat.getState().reset).toHaveBeenCalledOnce();
    expect(stores.memory.getState().reset).toHaveBeenCalledOnce();
    expect(stores.editorTabs.getState().closeAll).not.toHaveBeenCalled();
    expect(stores.chat.getState().messages).toStrictEqual([]);
  });

  it.each<[string, ChatMessageLike[], ChatMessageLike[]]>([
    ['a chat begun with no workspace carries over', [], [msg('n1')]],
    ['a saved conversation replaces it', [msg('b1')], [msg('b1')]],
  ])('from none to B: %s', async (_, saved, shown) => {
    const { stores } = await bootIn(null, { '/b': saved });
    stores.chat.setState({ messages: [msg('n1')] });
    stores.workspace.setState({ root: '/b' });
    await settle();
    expect(stores.chat.getState().reset).not.toHaveBeenCalled();
    expect(stores.chat.getState().messages).toStrictEqual(shown);
  });

  it.each([
    ['at start', '/a'],
    ['on a switch', '/b'],
  ])('a conversation whose load failed %s and that cannot be moved aside is never overwritten', async (_, broken) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { host, stores } = await bootIn('/a', { [broken]: 'fail' }, [broken]);
    if (broken === '/b') {
      stores.workspace.setState({ root: '/b' });
      await settle();
    }
    expect(warn.mock.calls.map((c) => c[0])).toContain(
      broken === '/a'
        ? '[warn] bootstrap: conversation restore failed'
        : '[warn] bootstrap: conv load on switch failed',
    );
    expect(notices(stores)).toStrictEqual([
      'The earlier conversation of this workspace could not be read (conversation unreadable) and could not be moved aside (Permission denied); it is left as it was, and this conversation will not be saved.',
    ]);
    host.calls.length = 0;
    stores.chat.setState({ messages: [msg('new')] });
    await vi.advanceTimersByTimeAsync(3000);
    stores.workspace.setState({ root: broken === '/a' ? '/b' : '/a' });
    await settle();
    expect(host.sent('conversation_save').map((c) => c.args!.workspaceRoot)).not.toContain(broken);
  });

  it('entries left out at start are saved away at once, and a refusal of that save is told after them', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const refusal = { text: 'No space left on device' as string | null };
    const { stores } = await bootIn('/a', { '/a': [null, msg('a1'), 7] as unknown as ChatMessageLike[] }, [], refusal);
    expect(stores.chat.getState().messages[0]).toStrictEqual(msg('a1'));
    expect(notices(stores)).toStrictEqual([
      '2 of the 3 entries of the earlier conversation could not be read and were left out; the file as it was is kept at /a.unreadable-1.',
      'This conversation could not be saved: No space left on device. Nothing new in it survives a restart until saving works again; it is retried on its own.',
    ]);
  });

  it('a root whose save failed is retried after a switch until it is saved, and only then is the all-clear told', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const refusal = { text: 'No space left on device' as string | null };
    const { host, stores } = await bootIn('/a', {}, [], refusal);
    stores.chat.setState({ messages: [msg('a1')] });
    await vi.advanceTimersByTimeAsync(1500);
    refusal.text = null;
    stores.workspace.setState({ root: '/b' });
    await settle();
    stores.chat.setState({ messages: [...stores.chat.getState().messages, msg('b1')] });
    await vi.advanceTimersByTimeAsync(1500);
    const saves = () =>
      host
        .sent('conversation_save')
        .map((c) => [c.args!.workspaceRoot, (c.args!.messages as ChatMessageLike[]).map((m) => m.id).join()]);
    expect(saves()).toContainEqual(['/b', 'b1']);
    // The flush on the switch saved A's list, so nothing is left to retry.
    expect(saves()).toContainEqual(['/a', 'a1']);
    expect(notices(stores)).toStrictEqual(['This conversation is being saved again.']);
    refusal.text = 'No space left on device';
    stores.chat.setState({ messages: [...stores.chat.getState().messages, msg('b2')] });
    await vi.advanceTimersByTimeAsync(1500);
    stores.workspace.setState({ root: '/a' });
    await settle();
    refusal.text = null;
    const cleared = saves().length;
    // B's last list failed and B is no longer shown: only the retry can save it.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves().slice(cleared)).toContainEqual(['/b', 'b1,b2']);
    expect(notices(stores).at(-1)).toBe('This conversation is being saved again.');
  });

  it('a refused save is told once, retried every 10 s while nothing changes, and the all-clear told once', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const refusal = { text: 'No space left on device' as string | null };
    const { host, stores } = await bootIn('/a', {}, [], refusal);
    stores.chat.setState({ messages: [msg('u1')] });
    await vi.advanceTimersByTimeAsync(1500);
    stores.chat.setState({ messages: [...stores.chat.getState().messages, msg('u2')] });
    await vi.advanceTimersByTimeAsync(1500);
    const failing = host.sent('conversation_save').length;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(host.sent('conversation_save').length).toBe(failing + 3);
    expect(notices(stores)).toStrictEqual([
      'This conversation could not be saved: No space left on device. Nothing new in it survives a restart until saving works again; it is retried on its own.',
    ]);
    refusal.text = null;
    await vi.advanceTimersByTimeAsync(10_000);
    const last = host.sent('conversation_save').at(-1)!.args!.messages as ChatMessageLike[];
    expect(last.map((m) => m.id)).toStrictEqual(['u1', 'u2']);
    expect(notices(stores).at(-1)).toBe('This conversation is being saved again.');
    // Saved, so no more retries; the all-clear's own change saves once more, and that is all.
    const saved = host.sent('conversation_save').length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.sent('conversation_save').length).toBeLessThanOrEqual(saved + 1);
    expect(notices(stores)).toHaveLength(2);
  });

  it('a switch in the middle of a pending save for A cancels nothing of A but does not save for B', async () => {
    const { host, stores } = await bootIn('/a');
    stores.chat.setState({ messages: [msg('a1')] });
    await vi.advanceTimersByTimeAsync(200);
    stores.workspace.setState({ root: '/b' });
    await settle();
    await vi.advanceTimersByTimeAsync(3000);
    expect(
      host
        .sent('conversation_save')
        .map((c) => c.args!.workspaceRoot)
        .every((r) => r === '/a'),
    ).toBe(true);
  });
});

describe('without the feature stores', () => {
  it('carries the workspace, tabs and agents of the loaded record into the saves', async () => {
    const editor = { open_paths: ['/w/a.ts'], active_path: '/w/a.ts' };
    const agents = { reviewer: false, security: true, qa: false };
    const host = fakeHost({ record: savedRecord({ workspace_root: '/w', editor, agents }), existing: ['/w'] });
    await boot(host, {});
    await vi.advanceTimersByTimeAsync(500);
    const saved = host.sent('settings_save')[0].args!.settings as Settings;
    expect(saved).toMatchObject({ workspace_root: '/w', editor, agents });
    expect(host.sent('conversation_read')).toStrictEqual([]);
  });
});

describe('a keyring that refuses the key', () => {
  const sentKeys = (host: ReturnType<typeof fakeHost>) =>
    host.sent('settings_save').map((c) => (c.args!.settings as Settings).api_keys.anthropic);

  it('is reported, and later saves leave the refused key out until the user asks again', async () => {
    const host = fakeHost({ refusedKey: 'sk-ant-new' });
    const { useKeyStoreStatus } = await import('../settingsDialog/useKeyStoreStatus');
    await boot(host);
    await vi.advanceTimersByTimeAsync(1000);
    host.calls.length = 0;

    m.useSettingsStore.getState().setApiKeys({ anthropic: 'sk-ant-new' });
    await vi.advanceTimersByTimeAsync(600);
    await settle();
    expect(useKeyStoreStatus.getState().refusal).toEqual({
      keys: { anthropic: 'sk-ant-new', openai: null },
      message: 'keychain set: Prompt dismissed',
    });

    // Another change saves the settings with the key the keyring holds: no second prompt.
    m.useSettingsStore.getState().setTheme('dark');
    await vi.advanceTimersByTimeAsync(600);
    await settle();
    expect(sentKeys(host)).toEqual(['sk-ant-new', 'sk-ant-123']);
    expect(useKeyStoreStatus.getState().refusal).not.toBeNull();

    // "Try again" sends the typed key once more.
    useKeyStoreStatus.getState().retry();
    await vi.advanceTimersByTimeAsync(600);
    await settle();
    expect(sentKeys(host)).toEqual(['sk-ant-new', 'sk-ant-123', 'sk-ant-new']);

    // A key the keyring takes clears the refusal.
    m.useSettingsStore.getState().setApiKeys({ anthropic: 'sk-ant-other' });
    await vi.advanceTimersByTimeAsync(600);
    await settle();
    expect(sentKeys(host).at(-1)).toBe('sk-ant-other');
    expect(useKeyStoreStatus.getState()).toMatchObject({
      refusal: null,
      stored: { anthropic: 'sk-ant-other', openai: null },
    });
  });

  it('a settings file that cannot be written is no keyring refusal', async () => {
    const host = fakeHost();
    const { useKeyStoreStatus, isKeyringError } = await import('../settingsDialog/useKeyStoreStatus');
    expect([
      isKeyringError('keychain set: Cancelled'),
      isKeyringError('keychain delete: locked'),
      isKeyringError('settings.json: permission denied'),
    ]).toEqual([true, true, false]);
    await boot(host);
    expect(useKeyStoreStatus.getState()).toMatchObject({
      refusal: null,
      stored: { anthropic: 'sk-ant-123', openai: null },
    });
  });
});
