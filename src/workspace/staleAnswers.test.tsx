// Every per-workspace load of the page drops an answer that comes back after its folder was left:
// what the page shows, and later saves, belongs to the folder that is open.
import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';

vi.mock('../diff/DiffViewer', () => ({
  DiffViewer: (p: { oldText: string; newText: string }) => <pre>{`${p.oldText} | ${p.newText}`}</pre>,
}));

const A = '/w/alpha';
const B = '/w/bravo';
/** What only A's answers hold. */
const OF_A = /alpha/;

afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
const nameOf = (root: string | null) => (root === A ? 'alpha' : root === B ? 'bravo' : 'none');

// Commands that answer for the host's workspace of the moment, with no path of their own.
const FOR_OPEN_ROOT = new Set([
  'ship_status',
  'git_status',
  'git_checkpoint_list',
  'git_show_head',
  'preview_detect',
  'preview_start',
]);

/**
 * A host whose answers for A wait until `releaseA`, and B's until `releaseB`: a call is for a
 * folder when its path is inside it, it names it, or it answers for the host's workspace while
 * that folder is the host's.
 */
function host(conversations: Record<string, unknown[]> = {}) {
  const files = { ...FILES };
  const dirs: Record<string, unknown[]> = {};
  let hostRoot: string | null = A;
  const gates = new Map<string, { open: Promise<void>; release: () => void }>();
  for (const root of [A, B]) {
    let release!: () => void;
    const open = new Promise<void>((r) => (release = r));
    gates.set(root, { open, release });
  }
  const bridge = installFakeBridge(async (cmd, args) => {
    const path = String(args?.path ?? '');
    const answerRoot = hostRoot;
    for (const root of [A, B]) {
      if (
        path.startsWith(`${root}/`) ||
        args?.workspaceRoot === root ||
        (FOR_OPEN_ROOT.has(cmd) && answerRoot === root)
      ) {
        await gates.get(root)!.open;
      }
    }
    const name = nameOf(answerRoot);
    switch (cmd) {
      case 'set_workspace':
        hostRoot = String(args?.root);
        return args?.root;
      case 'read_dir':
        return dirs[path] ?? [];
      case 'path_exists':
        return path in files;
      case 'read_file':
        if (!(path in files)) throw `no such file: ${path}`;
        return files[path];
      case 'ship_status':
        return {
          is_git_repo: true,
          branch: `branch-${name}`,
          remote_url: null,
          dirty_files: 0,
          gh_installed: false,
          gh_authed: false,
          vercel_installed: false,
          detected_framework: null,
        };
      case 'git_status':
        return [{ path: `${name}.ts`, status: 'M', index_status: '', wt_status: 'M' }];
      case 'git_checkpoint_list':
        return [
          {
            id: `cp-${name}`,
            label: `checkpoint ${name}`,
            timestamp_ms: Date.now() - 60_000,
            author: 'Velmar',
            files_changed: [`${name}.ts`],
          },
        ];
      case 'git_show_head':
        return `head ${name}`;
      case 'preview_detect':
        return { name: `app ${name}`, dev_command: `npm run dev-${name}`, port_hint: null };
      case 'preview_start':
        return { id: `session-${name}` };
      case 'conversation_read':
        return { read: String(args?.workspaceRoot), pieces: 1 };
      case 'conversation_read_piece':
        return (conversations[String(args?.read)] ?? []).map((entry) => ({ entry }));
      case 'settings_load':
        return SAVED_SETTINGS;
      default:
        return null;
    }
  });
  return { bridge, files, dirs, releaseA: () => gates.get(A)!.release(), releaseB: () => gates.get(B)!.release() };
}

async function modules() {
  vi.resetModules();
  const { useWorkspaceStore } = await import('./useWorkspaceStore');
  return { useWorkspaceStore };
}

type Stores = Awaited<ReturnType<typeof modules>>;
type Host = ReturnType<typeof host>;

interface Started {
  /** Settles once A's answer has been dealt with. */
  pending: Promise<unknown>;
  /** What the page holds of the load, as text. */
  shown(): string;
  /** What the application itself does once another folder is open. */
  afterSwitch?(): unknown;
}

/** Starts the load for the open folder A. */
type Load = (s: Stores, h: Host) => Promise<Started>;

const settingsOf = (model: string) => JSON.stringify({ version: 1, models: { anthropic: model } });
const architectOf = (notes: string) =>
  JSON.stringify({ version: 1, stack: [], stackEdges: [], schema: [], schemaEdges: [], notes, updatedAt: 1 });

const FILES: Record<string, string> = {
  [`${A}/.velmar/settings.json`]: settingsOf('model-alpha'),
  [`${B}/.velmar/settings.json`]: settingsOf('model-bravo'),
  [`${A}/.velmar/MEMORY.md`]: '# memory alpha',
  [`${B}/.velmar/MEMORY.md`]: '# memory bravo',
  [`${A}/.velmar/architect.json`]: architectOf('notes alpha'),
  [`${B}/.velmar/architect.json`]: architectOf('notes bravo'),
  [`${A}/.velmar/standards.md`]: '# standards alpha',
  [`${B}/.velmar/standards.md`]: '# standards bravo',
  [`${A}/alpha.ts`]: 'export const alpha = 1;\n',
  [`${A}/x.ts`]: 'working alpha',
  [`${B}/x.ts`]: 'working bravo',
  [`${B}/bravo.ts`]: 'export const bravo = 2;\n',
};

const SAVED_SETTINGS = {
  workspace_root: null,
  window: { width: 1200, height: 800, x: 0, y: 0 },
  editor: { open_paths: [], active_path: null },
  agents: { reviewer: true, security: false, qa: true },
  theme: { mode: 'light' },
  api_keys: { anthropic: null, openai: null },
  models: { anthropic: 'claude-x', openai: 'gpt-x' },
  agent_routing: {},
  agent_nicknames: {},
  onboarding_complete: true,
  tour_completed: true,
  onboarded_workspaces: [],
  tour_prompted_workspaces: [],
  checkpoint_retention_days: null,
};

const fileEntry = (root: string, name: string) => ({
  name,
  path: `${root}/${name}`,
  is_dir: false,
  size: 24,
  modified_ms: 1,
});
const reply = (root: string) => ({ id: `m-${nameOf(root)}`, role: 'assistant', content: `reply ${nameOf(root)}` });

const pageText = () => document.body.textContent ?? '';

const LOADS: [string, Load][] = [
  [
    'project settings',
    async (s) => {
      const { useProjectSettingsStore } = await import('../ai/projectSettings');
      return {
        pending: s.useWorkspaceStore
          .getState()
          .openFolder(A)
          .then(() => pause(20)),
        shown: () =>
          `${useProjectSettingsStore.getState().root} ${useProjectSettingsStore.getState().settings.models?.anthropic ?? ''}`,
      };
    },
  ],
  [
    'project memory',
    async () => {
      const { useMemoryStore } = await import('../knowledge/useMemoryStore');
      return { pending: useMemoryStore.getState().load(), shown: () => useMemoryStore.getState().text };
    },
  ],
  [
    'architecture document',
    async () => {
      const { useArchitectStore } = await import('../architect/useArchitectStore');
      return {
        pending: useArchitectStore.getState().loadFromDisk(),
        shown: () => `${useArchitectStore.getState().root} ${useArchitectStore.getState().doc.notes}`,
      };
    },
  ],
  [
    'the code index',
    async (_s, h) => {
      const [{ useCodeIndexStore }, { configureEmbeddings }, { sha256Hex, CODE_INDEX_PATH }] = await Promise.all([
        import('../codeIndex/useCodeIndexStore'),
        import('../codeIndex/embeddings'),
        import('../codeIndex/codeIndex'),
      ]);
      // A's index already holds its one file, so the build embeds nothing and only counts.
      const content = FILES[`${A}/alpha.ts`];
      const entry = {
        path: `${A}/alpha.ts`,
        relPath: 'alpha.ts',
        hash: await sha256Hex(content),
        vector: [1],
        preview: content,
      };
      h.files[`${A}/${CODE_INDEX_PATH}`] = JSON.stringify({ version: 1, entries: { [entry.path]: entry } });
      h.dirs[A] = [fileEntry(A, 'alpha.ts')];
      configureEmbeddings({ apiKey: 'sk-test-0123456789abcdefghij' });
      return {
        pending: useCodeIndexStore.getState().rebuild(A),
        shown: () =>
          useCodeIndexStore.getState().fileCount === 1
            ? 'the index of alpha'
            : `${useCodeIndexStore.getState().fileCount} files`,
      };
    },
  ],
  [
    'Ship status',
    async () => {
      const { useShipStore } = await import('../ship/useShipStore');
      return {
        pending: useShipStore.getState().refresh(),
        shown: () => useShipStore.getState().status?.branch ?? '',
        // The workbench asks for the status of each folder that opens.
        afterSwitch: () => void useShipStore.getState().refresh(),
      };
    },
  ],
  [
    'git status',
    async () => {
      const { SourceControlView } = await import('../sourceControl/SourceControlView');
      render(<SourceControlView />);
      return { pending: pause(20), shown: pageText };
    },
  ],
  [
    'the checkpoint list',
    async () => {
      const { TimeMachineView } = await import('../timeMachine/TimeMachineView');
      render(<TimeMachineView />);
      return { pending: pause(20), shown: pageText };
    },
  ],
  [
    'a diff',
    async () => {
      const [{ DiffModal }, { useDiffModalStore }] = await Promise.all([
        import('../sourceControl/DiffModal'),
        import('../sourceControl/useDiffModalStore'),
      ]);
      useDiffModalStore.setState({ openPath: 'x.ts' });
      render(<DiffModal />);
      return { pending: pause(20), shown: pageText };
    },
  ],
  [
    'the style context of the Standards tab',
    async () => {
      const { StandardsTab } = await import('../settingsDialog/StandardsTab');
      render(<StandardsTab />);
      return { pending: pause(20), shown: pageText };
    },
  ],
  [
    'preview detection',
    async () => {
      const [{ startDetectedPreview }, { usePreviewStore }] = await Promise.all([
        import('../preview/previewSession'),
        import('../preview/usePreviewStore'),
      ]);
      const started = () =>
        (window.__VELMAR__!.invoke as ReturnType<typeof vi.fn>).mock.calls.filter(([cmd]) => cmd === 'preview_start');
      return {
        pending: startDetectedPreview(),
        shown: () => `${JSON.stringify(started())} ${usePreviewStore.getState().id ?? ''}`,
      };
    },
  ],
  [
    'a preview start',
    async () => {
      const [{ startPreview, resetPreviewForClose }, { usePreviewStore }] = await Promise.all([
        import('../preview/previewSession'),
        import('../preview/usePreviewStore'),
      ]);
      return {
        pending: startPreview('npm run dev', 'dev'),
        shown: () =>
          `${usePreviewStore.getState().running ? 'running' : 'stopped'} ${usePreviewStore.getState().id ?? ''}`,
        // What the composition root does on a folder switch.
        afterSwitch: () => void resetPreviewForClose(),
      };
    },
  ],
  [
    'the conversation',
    async (s) => {
      const [{ runBootstrap }, { useSettingsStore }, { useChatStore }] = await Promise.all([
        import('../bootstrap/bootstrap'),
        import('../settings/useSettingsStore'),
        import('../chat/useChatStore'),
      ]);
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      s.useWorkspaceStore.setState({ root: null });
      await runBootstrap({
        insideHost: true,
        pathExists: async () => true,
        settingsStore: useSettingsStore,
        // The memory, which the switch reloads too, has a row of its own.
        stores: { workspace: s.useWorkspaceStore, chat: useChatStore as never },
        page: new EventTarget(),
      });
      // A opens: its conversation is read.
      s.useWorkspaceStore.setState({ root: A });
      return {
        pending: pause(20),
        shown: () =>
          useChatStore
            .getState()
            .messages.map((m) => m.content)
            .join(' '),
      };
    },
  ],
];

const CONVERSATIONS = { [A]: [reply(A)], [B]: [reply(B)] };

describe('an answer for a folder that is no longer open', () => {
  it.each(LOADS)('%s: is dropped', async (_name, load) => {
    const h = host(CONVERSATIONS);
    const s = await modules();
    s.useWorkspaceStore.setState({ root: A });
    let started!: Started;
    await act(async () => {
      started = await load(s, h);
    });
    await act(async () => {
      // The user opens B while A's answer is still on its way; the page has seen the switch.
      await s.useWorkspaceStore.getState().openFolder(B);
      started.afterSwitch?.();
    });
    await act(async () => {
      h.releaseA();
      // A load that goes on to ask for B waits for B's answer, which comes later.
      await Promise.race([started.pending, pause(100)]);
      await pause(20);
    });
    expect(started.shown()).not.toMatch(OF_A);
    await act(async () => {
      h.releaseB();
      await pause(20);
    });
    expect(started.shown()).not.toMatch(OF_A);
  });

  it.each(LOADS)('%s: lands while its folder is still open', async (_name, load) => {
    const h = host(CONVERSATIONS);
    const s = await modules();
    s.useWorkspaceStore.setState({ root: A });
    let started!: Started;
    await act(async () => {
      started = await load(s, h);
    });
    await act(async () => {
      h.releaseA();
      await started.pending;
      await pause(20);
    });
    expect(started.shown()).toMatch(OF_A);
  });
});

describe('This Project', () => {
  it('does not write the settings the store holds for another folder into the open one', async () => {
    const h = host();
    const s = await modules();
    h.releaseB();
    const { saveProjectModel } = await import('../settingsDialog/projectOverrides');
    await s.useWorkspaceStore.getState().openFolder(B);
    await pause(20);
    // B is open and loaded; opening A starts a read that has not come back.
    void s.useWorkspaceStore.getState().openFolder(A);
    await pause(20);
    await saveProjectModel(A, 'openai', 'gpt-x');
    h.releaseA();
    const writes = (window.__VELMAR__!.invoke as ReturnType<typeof vi.fn>).mock.calls.filter(
      ([cmd]) => cmd === 'write_file_atomic',
    );
    expect(writes).toEqual([]);
  });
});
