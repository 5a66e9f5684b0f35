// Every per-workspace load of the page drops an answer that comes back after its folder was left:
// what the page shows, and later saves, belongs to the folder that is open.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';

const A = '/w/a';
const B = '/w/b';

afterEach(() => removeFakeBridge());

/** A host whose answers for paths under A wait until `release`; B's answer at once. */
function host(files: Record<string, string>) {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  installFakeBridge(async (cmd, args) => {
    const path = String(args?.path ?? '');
    if (path.startsWith(`${A}/`)) await gate;
    switch (cmd) {
      case 'set_workspace':
        return args?.root;
      case 'read_dir':
        return [];
      case 'path_exists':
        return path in files;
      case 'read_file':
        if (!(path in files)) throw `no such file: ${path}`;
        return files[path];
      default:
        return null;
    }
  });
  return { release };
}

async function modules() {
  vi.resetModules();
  const [{ useWorkspaceStore }, { useProjectSettingsStore }, { useMemoryStore }, { useArchitectStore }] = await Promise.all([
    import('./useWorkspaceStore'),
    import('../ai/projectSettings'),
    import('../knowledge/useMemoryStore'),
    import('../architect/useArchitectStore'),
  ]);
  return { useWorkspaceStore, useProjectSettingsStore, useMemoryStore, useArchitectStore };
}

type Stores = Awaited<ReturnType<typeof modules>>;

const settingsOf = (model: string) => JSON.stringify({ version: 1, models: { anthropic: model } });
const architectOf = (notes: string) => JSON.stringify({ version: 1, stack: [], stackEdges: [], schema: [], schemaEdges: [], notes, updatedAt: 1 });

const FILES: Record<string, string> = {
  [`${A}/.velmar/settings.json`]: settingsOf('model-of-a'),
  [`${B}/.velmar/settings.json`]: settingsOf('model-of-b'),
  [`${A}/.velmar/MEMORY.md`]: '# memory of a',
  [`${B}/.velmar/MEMORY.md`]: '# memory of b',
  [`${A}/.velmar/architect.json`]: architectOf('notes of a'),
  [`${B}/.velmar/architect.json`]: architectOf('notes of b'),
};

interface Load {
  /** Starts the load for the open folder A; resolves once it has been answered. */
  start(s: Stores): Promise<unknown>;
  /** What the page holds of the load, as text. */
  shown(s: Stores): string;
}

const LOADS: [string, Load][] = [
  ['project settings', {
    start: (s) => s.useWorkspaceStore.getState().openFolder(A).then(() => new Promise((r) => setTimeout(r, 20))),
    shown: (s) => `${s.useProjectSettingsStore.getState().root} ${s.useProjectSettingsStore.getState().settings.models?.anthropic ?? ''}`,
  }],
  ['project memory', {
    start: (s) => s.useMemoryStore.getState().load(),
    shown: (s) => s.useMemoryStore.getState().text,
  }],
  ['architecture document', {
    start: (s) => s.useArchitectStore.getState().loadFromDisk(),
    shown: (s) => `${s.useArchitectStore.getState().root} ${s.useArchitectStore.getState().doc.notes}`,
  }],
];

describe('an answer for a folder that is no longer open', () => {
  it.each(LOADS)('%s: is dropped', async (_name, load) => {
    const gate = host(FILES);
    const s = await modules();
    s.useWorkspaceStore.setState({ root: A });
    const pending = load.start(s);
    // The user opens B while A's answer is still on its way.
    await s.useWorkspaceStore.getState().openFolder(B);
    gate.release();
    await pending;
    await new Promise((r) => setTimeout(r, 20));
    expect(load.shown(s)).not.toMatch(/of[- ]a|\/w\/a/);
  });

  it.each(LOADS)('%s: lands while its folder is still open', async (_name, load) => {
    const gate = host(FILES);
    const s = await modules();
    s.useWorkspaceStore.setState({ root: A });
    const pending = load.start(s);
    gate.release();
    await pending;
    await new Promise((r) => setTimeout(r, 20));
    expect(load.shown(s)).toMatch(/of[- ]a/);
  });
});

describe('This Project', () => {
  it('does not write the settings the store holds for another folder into the open one', async () => {
    const gate = host(FILES);
    const s = await modules();
    const { saveProjectModel } = await import('../settingsDialog/projectOverrides');
    await s.useWorkspaceStore.getState().openFolder(B);
    await new Promise((r) => setTimeout(r, 20));
    // B is open and loaded; opening A starts a read that has not come back.
    void s.useWorkspaceStore.getState().openFolder(A);
    await new Promise((r) => setTimeout(r, 20));
    await saveProjectModel(A, 'openai', 'gpt-x');
    gate.release();
    const writes = (window.__VELMAR__!.invoke as ReturnType<typeof vi.fn>).mock.calls.filter(([cmd]) => cmd === 'write_file_atomic');
    expect(writes).toEqual([]);
  });
});
