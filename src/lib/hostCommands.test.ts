import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';

// `insideHost` is fixed when the module loads, so each test loads it afresh.
async function load() {
  vi.resetModules();
  return import('./hostCommands');
}

type Mod = Awaited<ReturnType<typeof load>>;
type Row = [method: keyof Mod['hostCommands'], args: unknown[], cmd: string, sent: Record<string, unknown>];

const uatCmd = { kind: 'click', id: 'c1', selector: '#go' };

// Every method of the wrapper: positional arguments in, exactly this call out.
const TABLE: Row[] = [
  ['setWorkspace', ['/w'], 'set_workspace', { root: '/w' }],
  ['getWorkspace', [], 'get_workspace', {}],
  ['getHomeDir', [], 'get_home_dir', {}],
  ['readDir', ['src'], 'read_dir', { path: 'src' }],
  ['readFile', ['a.ts'], 'read_file', { path: 'a.ts' }],
  ['writeFileAtomic', ['a.ts', 'x'], 'write_file_atomic', { path: 'a.ts', contents: 'x' }],
  ['agentWriteCheck', [['a.ts', '.git/config']], 'agent_write_check', { paths: ['a.ts', '.git/config'] }],
  ['createFile', ['a.ts', ''], 'create_file', { path: 'a.ts', contents: '' }],
  ['createDir', ['d'], 'create_dir', { path: 'd' }],
  ['createDirUnscoped', ['/tmp/d'], 'create_dir_unscoped', { path: '/tmp/d' }],
  ['renamePath', ['a', 'b'], 'rename_path', { from: 'a', to: 'b' }],
  ['deletePath', ['a'], 'delete_path', { path: 'a' }],
  ['pathExists', ['a'], 'path_exists', { path: 'a' }],
  ['pathExistsUnscoped', ['/a'], 'path_exists_unscoped', { path: '/a' }],
  ['watchWorkspace', [], 'watch_workspace', {}],
  ['runCommandCapture', ['npm test'], 'run_command_capture', { command: 'npm test' }],
  ['cloneRepo', ['https://h/r.git', '/src'], 'clone_repo', { url: 'https://h/r.git', targetDir: '/src' }],
  ['cloneCancel', [], 'clone_cancel', {}],
  [
    'searchText',
    ['s1', '/w', 'foo', false],
    'search_text',
    { id: 's1', root: '/w', needle: 'foo', caseSensitive: false },
  ],
  ['searchTextCancel', ['s1'], 'search_text_cancel', { id: 's1' }],
  ['listWorkspaceFiles', [], 'list_workspace_files', {}],
  ['ptySpawn', [{ cwd: '/w', cols: 80, rows: 24 }], 'pty_spawn', { cwd: '/w', cols: 80, rows: 24 }],
  ['ptyWrite', ['p1', 'ls\r'], 'pty_write', { id: 'p1', data: 'ls\r' }],
  ['ptyResize', ['p1', 0, 40], 'pty_resize', { id: 'p1', cols: 0, rows: 40 }],
  ['ptyKill', ['p1'], 'pty_kill', { id: 'p1' }],
  ['ptyAck', ['p1', 3], 'pty_ack', { id: 'p1', chunks: 3 }],
  ['keychainSet', ['svc', 'acc', 's3'], 'keychain_set', { service: 'svc', account: 'acc', secret: 's3' }],
  ['keychainGet', ['svc', 'acc'], 'keychain_get', { service: 'svc', account: 'acc' }],
  ['keychainDelete', ['svc', 'acc'], 'keychain_delete', { service: 'svc', account: 'acc' }],
  ['keychainList', ['svc'], 'keychain_list', { service: 'svc' }],
  ['keychainIndexAdd', ['svc', 'acc'], 'keychain_index_add', { service: 'svc', account: 'acc' }],
  ['keychainIndexRemove', ['svc', 'acc'], 'keychain_index_remove', { service: 'svc', account: 'acc' }],
  ['gitStatus', [], 'git_status', {}],
  ['gitDiff', ['a.ts'], 'git_diff', { path: 'a.ts' }],
  ['gitShowHead', ['a.ts'], 'git_show_head', { path: 'a.ts' }],
  ['gitBlame', ['a.ts'], 'git_blame', { path: 'a.ts' }],
  ['gitStage', [['a', 'b']], 'git_stage', { paths: ['a', 'b'] }],
  ['gitUnstage', [[]], 'git_unstage', { paths: [] }],
  ['gitCommit', ['msg'], 'git_commit', { message: 'msg' }],
  ['gitCheckpointCreate', ['patch p1'], 'git_checkpoint_create', { label: 'patch p1' }],
  ['gitCheckpointList', [], 'git_checkpoint_list', {}],
  ['gitCheckpointDiff', ['c1'], 'git_checkpoint_diff', { id: 'c1' }],
  ['gitCheckpointFile', ['c1', 'a.ts'], 'git_checkpoint_file', { id: 'c1', path: 'a.ts' }],
  ['gitCheckpointRevert', ['c1'], 'git_checkpoint_revert', { id: 'c1' }],
  ['gitCheckpointPruneOlderThan', [30], 'git_checkpoint_prune_older_than', { days: 30 }],
  ['shipStatus', [], 'ship_status', {}],
  ['shipCommitPush', ['ship it'], 'ship_commit_push', { message: 'ship it' }],
  [
    'shipCreateGithubRepo',
    ['app', true, 'acme'],
    'ship_create_github_repo',
    { name: 'app', private: true, owner: 'acme' },
  ],
  ['shipListGhOwners', [], 'ship_list_gh_owners', {}],
  ['shipDeployVercel', [false], 'ship_deploy_vercel', { production: false }],
  ['shipOpenUrl', ['https://x.dev'], 'ship_open_url', { url: 'https://x.dev' }],
  ['previewDetect', [], 'preview_detect', {}],
  ['previewStart', ['npm run dev', 'web'], 'preview_start', { command: 'npm run dev', label: 'web' }],
  ['previewStop', ['v1'], 'preview_stop', { id: 'v1' }],
  ['getVelmarCanvasPluginPath', [], 'get_velmar_canvas_plugin_path', {}],
  ['inspectServerPort', [], 'inspect_server_port', {}],
  ['inspectServerStats', [], 'inspect_server_stats', {}],
  ['setInspectMode', [true], 'set_inspect_mode', { on: true }],
  ['setUiEditorMode', [false], 'ui_editor_set_mode', { on: false }],
  ['uiEditorGetSelection', [], 'ui_editor_get_selection', {}],
  ['uiEditorClear', [], 'ui_editor_clear', {}],
  ['uatStartRun', [], 'uat_start_run', {}],
  ['uatEnqueue', ['r1', uatCmd], 'uat_enqueue', { id: 'r1', cmd: uatCmd }],
  ['uatSnapshot', ['r1'], 'uat_snapshot', { id: 'r1' }],
  ['uatFinish', ['r1'], 'uat_finish', { id: 'r1' }],
  ['webSearch', ['vite csp', 3], 'web_search', { query: 'vite csp', n: 3 }],
];

function callMethod(mod: Mod, method: Row[0], args: unknown[]): Promise<unknown> {
  return (mod.hostCommands[method] as (...a: unknown[]) => Promise<unknown>)(...args);
}

describe('hostCommands inside the host', () => {
  afterEach(removeFakeBridge);

  it('has one method per command of the catalogue, the four storage commands excepted', async () => {
    installFakeBridge();
    const mod = await load();
    expect(Object.keys(mod.hostCommands).sort()).toEqual(TABLE.map(([m]) => m).sort());
    expect(TABLE).toHaveLength(66);
    const cmds = TABLE.map(([, , c]) => c);
    expect(new Set(cmds).size).toBe(66);
    for (const c of [
      'settings_load',
      'settings_save',
      'conversation_load',
      'conversation_read',
      'conversation_read_piece',
      'conversation_save',
      'conversation_write',
      'conversation_write_piece',
      'conversation_write_commit',
    ])
      expect(cmds).not.toContain(c);
  });

  it.each(TABLE)('%s sends the named arguments', async (method, args, cmd, sent) => {
    const host = installFakeBridge();
    const mod = await load();
    expect(mod.insideHost).toBe(true);
    await callMethod(mod, method, args);
    expect(host.calls).toStrictEqual([{ cmd, args: sent }]);
  });

  it.each<[string, unknown[], Record<string, unknown>]>([
    ['webSearch', ['q'], { query: 'q' }],
    ['webSearch', ['q', null], { query: 'q', n: null }],
    ['webSearch', ['q', undefined], { query: 'q' }],
    ['createFile', ['a.ts'], { path: 'a.ts' }],
    ['gitDiff', [], {}],
    ['gitDiff', [undefined], {}],
    ['previewStart', ['npm run dev'], { command: 'npm run dev' }],
    ['readFile', [undefined], {}],
    // An agent's write names its checkpoint, even an empty one; the editor's save names none.
    ['writeFileAtomic', ['a.ts', 'x', 'c1'], { path: 'a.ts', contents: 'x', agentCheckpoint: 'c1' }],
    ['writeFileAtomic', ['a.ts', 'x', ''], { path: 'a.ts', contents: 'x', agentCheckpoint: '' }],
    ['writeFileAtomic', ['a.ts', 'x', undefined], { path: 'a.ts', contents: 'x' }],
  ])('%s(%j) leaves undefined arguments out', async (method, args, sent) => {
    const host = installFakeBridge();
    const mod = await load();
    await callMethod(mod, method as Row[0], args);
    expect(host.calls[0].args).toStrictEqual(sent);
  });

  it('ptySpawn passes its object as the arguments themselves', async () => {
    const host = installFakeBridge();
    const { hostCommands } = await load();
    const spawn = { cwd: '/w', cols: 120, rows: 30 };
    await hostCommands.ptySpawn(spawn);
    expect(host.calls[0].args).toBe(spawn);
  });

  it.each<[string, unknown, string | null]>([
    ['missing', undefined, null],
    ['null', null, null],
    ['empty', '', null],
    ['blanks only', ' \t\n ', null],
    ['padded', '  acme-inc  ', 'acme-inc'],
    ['plain', 'me', 'me'],
  ])('shipCreateGithubRepo with an owner %s sends %j', async (_, owner, sent) => {
    const host = installFakeBridge();
    const { hostCommands } = await load();
    await hostCommands.shipCreateGithubRepo('site', false, owner as string | undefined);
    expect(host.calls[0].args).toStrictEqual({ name: 'site', private: false, owner: sent });
  });

  it.each([
    [{ limit: 1000 }, { path: 'src', limit: 1000 }],
    [
      { limit: 500, offset: 1000, listing: 'l1' },
      { path: 'src', limit: 500, offset: 1000, listing: 'l1' },
    ],
    [
      { limit: 500, offset: 1000, listing: 'l1', namesOnly: true as const },
      { path: 'src', limit: 500, offset: 1000, listing: 'l1', namesOnly: true },
    ],
  ])('readDir with a page %j sends the paging keys beside the path', async (page, sent) => {
    const host = installFakeBridge();
    const { hostCommands } = await load();
    await hostCommands.readDir('src', page);
    expect(host.calls[0]).toMatchObject({ cmd: 'read_dir' });
    expect(host.calls[0].args).toStrictEqual(sent);
  });

  it('resolves with the host value unchanged', async () => {
    const listing = [{ name: 'a', path: '/w/a', is_dir: false, size: 1, modified_ms: null }];
    installFakeBridge(() => listing);
    const { hostCommands } = await load();
    await expect(hostCommands.readDir('')).resolves.toBe(listing);
  });

  it.each(['no workspace open', 'poisoned lock: another task failed inside'])(
    'rejects with the host text %j itself',
    async (text) => {
      installFakeBridge(() => {
        throw text;
      });
      const { hostCommands } = await load();
      const failure = await hostCommands.gitStatus().catch((e: unknown) => e);
      expect(failure).toBe(text);
    },
  );

  it('listenHostEvent hands over the payload object only', async () => {
    const host = installFakeBridge();
    const { listenHostEvent } = await load();
    const seen: unknown[][] = [];
    const off = await listenHostEvent('fs:change', (...a) => seen.push(a));
    host.deliver('fs:change', { kind: 'rename', path: '/w/b.ts' });
    expect(seen).toStrictEqual([[{ kind: 'rename', path: '/w/b.ts' }]]);
    await off();
    expect(host.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
  });

  it('listenHostEvent rejects when the subscription fails', async () => {
    installFakeBridge(() => {
      throw 'listen refused';
    });
    const { listenHostEvent } = await load();
    await expect(listenHostEvent('pty:data', () => {})).rejects.toBe('listen refused');
  });
});

describe('hostCommands outside the host', () => {
  beforeEach(removeFakeBridge);
  afterEach(removeFakeBridge);

  it('sends nothing, even when a bridge appears after load', async () => {
    const mod = await load();
    expect(mod.insideHost).toBe(false);
    const host = installFakeBridge();
    for (const [method, args] of TABLE)
      await expect(callMethod(mod, method, args)).rejects.toBe('not running inside the desktop host');
    await expect(mod.listenHostEvent('fs:change', () => {})).rejects.toBe('not running inside the desktop host');
    expect(host.bridge.invoke).not.toHaveBeenCalled();
    expect(host.bridge.subscribe).not.toHaveBeenCalled();
  });
});
