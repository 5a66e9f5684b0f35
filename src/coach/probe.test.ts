import { execFileSync } from 'node:child_process';
import { readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', ['-c', 'user.name=Coach Test', '-c', 'user.email=coach@test', ...args], {
    cwd,
    encoding: 'utf8',
  });

async function probeWith(files: Record<string, string>, prepare: (root: string) => void = () => {}) {
  host = await startRealHost({ files });
  prepare(host.root);
  vi.resetModules();
  (await import('../workspace/useWorkspaceStore')).useWorkspaceStore.setState({ root: host.root });
  const { probeProjectState } = await import('./probe');
  return { state: await probeProjectState(), root: host.root };
}

const entries = (n: number) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`f${i}.txt`, 'x']));

describe('probeProjectState against the real host', () => {
  it.each<[string, (root: string) => void]>([
    ['no repository', () => {}],
    ['a clean repository', (r) => (git(r, 'init', '-q'), git(r, 'add', '-A'), git(r, 'commit', '-qm', 'one'))],
    [
      'a modified tracked file',
      (r) => (
        git(r, 'init', '-q'),
        git(r, 'add', '-A'),
        git(r, 'commit', '-qm', 'one'),
        writeFileSync(join(r, 'a.ts'), 'changed')
      ),
    ],
    [
      'an untracked file only',
      (r) => (
        git(r, 'init', '-q'),
        git(r, 'add', '-A'),
        git(r, 'commit', '-qm', 'one'),
        writeFileSync(join(r, 'new.ts'), 'n')
      ),
    ],
    [
      'a staged deletion',
      (r) => (git(r, 'init', '-q'), git(r, 'add', '-A'), git(r, 'commit', '-qm', 'one'), git(r, 'rm', '-q', 'a.ts')),
    ],
    ['a fresh repository with nothing committed', (r) => git(r, 'init', '-q')],
  ])('uncommitted changes as git status --porcelain says: %s', async (_, prepare) => {
    const { state, root } = await probeWith({ 'a.ts': 'a', 'b.ts': 'b' }, prepare);
    let oracle = false;
    try {
      oracle = git(root, 'status', '--porcelain').trim() !== '';
    } catch {
      // Not a repository: the probe must answer false.
    }
    expect(state.hasUncommittedChanges).toBe(oracle);
    expect(state.workspaceEmpty).toBe(false);
  });

  it.each<[number, boolean]>([
    [19, true],
    [20, false],
  ])('a root of %i entries is greenfield: %s', async (n, greenfield) => {
    const { state, root } = await probeWith(entries(n));
    expect(readdirSync(root)).toHaveLength(n);
    expect(state.isGreenfield).toBe(greenfield);
  });

  it('a root that cannot be listed is not greenfield, and nothing rejects', async () => {
    const { state } = await probeWith({ 'a.ts': 'a' }, (r) => rmSync(r, { recursive: true, force: true }));
    expect(state).toMatchObject({
      workspaceEmpty: false,
      isGreenfield: false,
      hasBlueprint: false,
      hasStandards: false,
      hasMemory: false,
      hasUncommittedChanges: false,
    });
  });

  it.each<[string, Record<string, string>, { hasBlueprint: boolean; hasStandards: boolean; hasMemory: boolean }]>([
    ['none of the documents', {}, { hasBlueprint: false, hasStandards: false, hasMemory: false }],
    [
      'all three',
      { '.velmar/blueprint.md': '# B', '.velmar/standards.md': '', '.velmar/MEMORY.md': '- a fact' },
      { hasBlueprint: true, hasStandards: true, hasMemory: true },
    ],
    [
      'a memory file of white space',
      { '.velmar/MEMORY.md': ' \n\t\n' },
      { hasBlueprint: false, hasStandards: false, hasMemory: false },
    ],
    [
      'a Blueprint only',
      { '.velmar/blueprint.md': 'x' },
      { hasBlueprint: true, hasStandards: false, hasMemory: false },
    ],
  ])('.velmar documents: %s', async (_, files, expected) => {
    const { state } = await probeWith({ 'a.ts': 'a', ...files });
    expect(state).toMatchObject(expected);
  });

  it('without a workspace, answers from the stores alone and calls no host command', async () => {
    host = await startRealHost({ openWorkspace: false });
    vi.resetModules();
    (await import('../workspace/useWorkspaceStore')).useWorkspaceStore.setState({ root: null });
    (await import('../settings/useSettingsStore')).useSettingsStore.setState({
      apiKeys: { anthropic: null, openai: 'sk-x' },
    });
    (await import('../workspace/useEditorTabsStore')).useEditorTabsStore.setState({
      tabs: [
        { path: '/w/a.py', content: 'a\nb\nc', baseline: '' } as never,
        { path: '/w/b.md', content: 'x', baseline: '' } as never,
      ],
      activePath: '/w/a.py',
    });
    const { probeProjectState } = await import('./probe');
    expect(await probeProjectState()).toEqual({
      workspaceEmpty: true,
      isGreenfield: false,
      hasBlueprint: false,
      hasStandards: false,
      hasMemory: false,
      hasApiKey: true,
      activeFileLang: 'py',
      activeFileLineCount: 3,
      hasUncommittedChanges: false,
    });
    expect(host.calls).toEqual([]);
  });

  it.each<[string, { anthropic: string | null; openai: string | null }, boolean]>([
    ['no keys', { anthropic: null, openai: null }, false],
    ['empty keys', { anthropic: '', openai: '' }, false],
    ['an Anthropic key', { anthropic: 'sk-ant', openai: null }, true],
  ])('hasApiKey with %s', async (_, apiKeys, expected) => {
    vi.resetModules();
    (await import('../settings/useSettingsStore')).useSettingsStore.setState({ apiKeys });
    (await import('../workspace/useWorkspaceStore')).useWorkspaceStore.setState({ root: null });
    const { probeProjectState } = await import('./probe');
    expect((await probeProjectState()).hasApiKey).toBe(expected);
  });
});
