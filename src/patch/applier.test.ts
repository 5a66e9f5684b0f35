// The applier against the real host in real git repositories, with the git CLI as the oracle.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  lstatSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Patch, PatchOp } from '../agents/agentOutput';
import { startRealHost, type RealHost } from '../test/realHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.com', ...args], {
    cwd,
    encoding: 'utf8',
  }).trim();
const gitBytes = (cwd: string, ...args: string[]) => execFileSync('git', args, { cwd });
const cpRefs = (root: string) =>
  git(root, 'for-each-ref', '--format=%(refname)', 'refs/velmar/cp/').split('\n').filter(Boolean);

function initRepo(root: string) {
  git(root, 'init', '-q', '-b', 'main');
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', 'start');
}

/** Relative path to a checksum (or link target) of everything under dir, without following links. */
function listing(dir: string, skip: (rel: string) => boolean = () => false): Record<string, string> {
  const out: Record<string, string> = {};
  const walk = (rel: string) => {
    for (const name of readdirSync(join(dir, rel))) {
      const r = rel ? `${rel}/${name}` : name;
      if (skip(r)) continue;
      const st = lstatSync(join(dir, r));
      if (st.isSymbolicLink()) out[r] = `link:${readlinkSync(join(dir, r))}`;
      else if (st.isDirectory()) {
        out[r] = 'dir';
        walk(r);
      } else
        out[r] = createHash('sha256')
          .update(readFileSync(join(dir, r)))
          .digest('hex');
    }
  };
  walk('');
  return out;
}

async function start(files: Record<string, string>, { repo = true } = {}) {
  host = await startRealHost({ files });
  if (repo) initRepo(host.root);
  vi.resetModules();
  const applier = await import('./applier');
  const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
  useWorkspaceStore.setState({ root: host.root });
  return { ...applier, useWorkspaceStore, host, root: host.root };
}

const patchOf = (...ops: PatchOp[]): Patch => ({ id: 'p42', conversationId: 'c', origin: 'manual', ops });
const write = (kind: 'create' | 'update', path: string, content: string): PatchOp => ({ kind, path, content });

describe('applyPatch', () => {
  it('takes exactly one checkpoint before the first write and leaves HEAD, the branch and the index alone', async () => {
    const before = { 'a.txt': 'alpha\r\nünï\n', 'src/b.ts': 'export const b = 1;\n', 'untracked.md': 'u' };
    const { applyPatch, root } = await start(before);
    writeFileSync(join(root, 'untracked.md'), 'u, edited before the apply');
    const head = git(root, 'rev-parse', 'HEAD');
    const index = readFileSync(join(root, '.git/index'));

    const order: string[] = [];
    const bridge = window.__VELMAR__!;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = async (cmd, args) => {
      order.push(`sent ${cmd}`);
      const value = await invoke(cmd, args);
      order.push(`answered ${cmd}`);
      return value;
    };

    const ops = [
      write('update', 'a.txt', 'new a'),
      write('create', 'src/c/d.ts', 'd'),
      write('update', `${root}/src/b.ts`, 'b2'),
    ];
    const result = await applyPatch(patchOf(...ops), 'my label');

    const refs = cpRefs(root);
    expect(refs).toEqual([`refs/velmar/cp/${result.checkpointId}`]);
    expect(result.applied).toEqual(ops);
    expect(result.applied[0]).toBe(ops[0]);
    expect(result.failed).toEqual([]);
    expect(order.indexOf('answered git_checkpoint_create')).toBeLessThan(order.indexOf('sent write_file_atomic'));
    expect(order.filter((o) => o.startsWith('sent git_checkpoint'))).toEqual(['sent git_checkpoint_create']);
    expect(host!.calls.find((c) => c.cmd === 'git_checkpoint_create')?.args).toEqual({ label: 'my label' });

    expect(git(root, 'rev-parse', 'HEAD')).toBe(head);
    expect(git(root, 'symbolic-ref', 'HEAD')).toBe('refs/heads/main');
    expect(readFileSync(join(root, '.git/index')).equals(index)).toBe(true);
    expect(gitBytes(root, 'show', `${refs[0]}:a.txt`).toString()).toBe(before['a.txt']);
    expect(gitBytes(root, 'show', `${refs[0]}:src/b.ts`).toString()).toBe(before['src/b.ts']);
    expect(gitBytes(root, 'show', `${refs[0]}:untracked.md`).toString()).toBe('u, edited before the apply');
    expect(() => git(root, 'cat-file', '-e', `${refs[0]}:src/c/d.ts`)).toThrow();
    git(root, 'fsck', '--strict', '--no-progress');

    expect(readFileSync(join(root, 'a.txt'), 'utf8')).toBe('new a');
    expect(readFileSync(join(root, 'src/c/d.ts'), 'utf8')).toBe('d');
    expect(readFileSync(join(root, 'src/b.ts'), 'utf8')).toBe('b2');
  });

  it.each([
    ['no label', undefined, 'patch p42'],
    ['an empty label', '', ''],
  ])('an empty patch still takes its checkpoint (%s)', async (_name, label, sent) => {
    const { applyPatch, root } = await start({ 'a.txt': 'a' });
    const result = await applyPatch(patchOf(), label);
    expect(result).toEqual({ checkpointId: expect.any(String), applied: [], failed: [] });
    expect(cpRefs(root)).toEqual([`refs/velmar/cp/${result.checkpointId}`]);
    expect(git(root, 'log', '-1', '--format=%s', `refs/velmar/cp/${result.checkpointId}`)).toContain(sent);
    expect(host!.calls.filter((c) => c.cmd === 'git_checkpoint_create').map((c) => c.args)).toEqual([{ label: sent }]);
  });

  it('gives a folder without .git a repository and its baseline commit first', async () => {
    const { applyPatch, root } = await start({ 'a.txt': 'original' }, { repo: false });
    const result = await applyPatch(patchOf(write('update', 'a.txt', 'changed')));
    expect(git(root, 'rev-list', '--count', 'HEAD')).toBe('1');
    expect(gitBytes(root, 'show', 'HEAD:a.txt').toString()).toBe('original');
    expect(cpRefs(root)).toEqual([`refs/velmar/cp/${result.checkpointId}`]);
    expect(gitBytes(root, 'show', `refs/velmar/cp/${result.checkpointId}:a.txt`).toString()).toBe('original');
    git(root, 'fsck', '--strict', '--no-progress');
  });

  it('goes on past a failed middle operation and reports both lists in patch order', async () => {
    const { applyPatch, root } = await start({ 'plain.txt': 'a regular file' });
    const ops = [
      write('create', 'one.txt', '1'),
      write('create', 'two.txt', '2'),
      write('create', 'plain.txt/three.txt', '3'),
      write('update', 'four.txt', '4'),
      write('create', 'five.txt', '5'),
    ];
    const result = await applyPatch(patchOf(...ops));
    expect(result.applied).toEqual([ops[0], ops[1], ops[3], ops[4]]);
    expect(result.failed).toEqual([{ op: ops[2], error: expect.stringMatching(/Not a directory|File exists/) }]);
    for (const [name, text] of [
      ['one', '1'],
      ['two', '2'],
      ['four', '4'],
      ['five', '5'],
    ]) {
      expect(readFileSync(join(root, `${name}.txt`), 'utf8')).toBe(text);
    }
    expect(readFileSync(join(root, 'plain.txt'), 'utf8')).toBe('a regular file');
  });

  it('fails deletes and renames with their texts and moves nothing', async () => {
    const { applyPatch, root } = await start({ 'a.txt': 'a', 'b.txt': 'b' });
    const ops: PatchOp[] = [
      { kind: 'delete', path: 'a.txt' },
      write('update', 'c.txt', 'c'),
      { kind: 'rename', from: 'b.txt', to: 'd.txt' },
    ];
    const result = await applyPatch(patchOf(...ops));
    expect(result.applied).toEqual([ops[1]]);
    expect(result.failed).toEqual([
      { op: ops[0], error: 'delete not yet implemented' },
      { op: ops[2], error: 'rename not yet implemented' },
    ]);
    expect(readdirSync(root).sort()).toEqual(['.git', 'a.txt', 'b.txt', 'c.txt']);
  });

  describe('rejects before anything is written', () => {
    it('with no workspace', async () => {
      const { applyPatch, useWorkspaceStore, root } = await start({ 'a.txt': 'a' });
      useWorkspaceStore.setState({ root: null });
      await expect(applyPatch(patchOf(write('update', 'a.txt', 'x')))).rejects.toThrow(
        /^No workspace is open\. Open a folder via File → Open Folder before applying a patch\.$/,
      );
      expect(host!.calls).toEqual([]);
      expect(cpRefs(root)).toEqual([]);
    });

    it('with a vanished root, named on its own line', async () => {
      const { applyPatch, useWorkspaceStore, root } = await start({ 'a.txt': 'a' });
      const gone = `${host!.base}/moved-away`;
      useWorkspaceStore.setState({ root: gone });
      const err = await applyPatch(patchOf(write('update', `${root}/a.txt`, 'x'))).catch((e: Error) => e);
      expect((err as Error).message).toBe(
        `Workspace folder no longer exists on disk:\n  ${gone}\n\nIt may have been moved, renamed, or deleted. Reopen the right folder via File → Open Folder and try again.`,
      );
      expect(host!.calls.map((c) => c.cmd)).toEqual(['path_exists_unscoped']);
      expect(cpRefs(root)).toEqual([]);
      expect(readFileSync(join(root, 'a.txt'), 'utf8')).toBe('a');
    });

    it('with a failed checkpoint, passing the host text on', async () => {
      const { applyPatch, root } = await start({ 'a.txt': 'a' }, { repo: false });
      writeFileSync(join(root, '.git'), 'gitdir: /nonexistent/velmar-test\n');
      const before = listing(root);
      const err = await applyPatch(patchOf(write('update', 'a.txt', 'x'))).catch((e: Error) => e);
      const answer = host!.calls.find((c) => c.cmd === 'git_checkpoint_create')?.outcome;
      expect(answer?.ok).toBe(false);
      expect((err as Error).message).toBe(answer && !answer.ok ? answer.error : 'unreachable');
      expect(host!.calls.map((c) => c.cmd)).not.toContain('write_file_atomic');
      expect(listing(root)).toEqual(before);
    });
  });

  describe('an expected baseline', () => {
    it('lets an unchanged file be written and refuses one edited or removed since, keeping the edit', async () => {
      const { applyPatch, root } = await start({ 'same.txt': 'v1', 'edited.txt': 'v1', 'gone.txt': 'v1' });
      writeFileSync(join(root, 'edited.txt'), 'edited by the user');
      rmSync(join(root, 'gone.txt'));
      const op = (path: string): PatchOp => ({ kind: 'update', path, content: 'v2', expectedBaseline: 'v1' });
      const ops = [op('same.txt'), op('edited.txt'), op('gone.txt')];
      const result = await applyPatch(patchOf(...ops));
      expect(result.applied).toEqual([ops[0]]);
      expect(result.failed).toEqual([
        { op: ops[1], error: 'file changed since this patch was built: edited.txt' },
        { op: ops[2], error: 'file changed since this patch was built: gone.txt' },
      ]);
      expect(readFileSync(join(root, 'same.txt'), 'utf8')).toBe('v2');
      expect(readFileSync(join(root, 'edited.txt'), 'utf8')).toBe('edited by the user');
      expect(readdirSync(root)).not.toContain('gone.txt');
      expect(cpRefs(root)).toHaveLength(1);
    });
  });

  it('writes each file as the model wrote it, and keeps a missing final line break under a last line it kept', async () => {
    const files = { 'kept.ts': 'a\nlast', 'changed.ts': 'a\nlast', 'crlf.txt': 'a\r\nlast', 'ends.md': '# T\n' };
    const { applyPatch, root } = await start(files);
    const ops = [
      write('update', 'kept.ts', 'a2\nlast\n'),
      write('update', 'changed.ts', 'a\nnew last\n'),
      write('update', 'crlf.txt', 'a2\r\nlast\r\n'),
      write('update', 'ends.md', '# T\n\nmore\n'),
      write('create', 'new.ts', 'export {};\n'),
    ];
    const result = await applyPatch(patchOf(...ops));
    expect(result.failed).toEqual([]);
    expect(result.applied[0]).toBe(ops[0]);
    expect(ops[0]).toEqual(write('update', 'kept.ts', 'a2\nlast\n'));
    const disk = (path: string) => readFileSync(join(root, path), 'utf8');
    expect([disk('kept.ts'), disk('changed.ts'), disk('crlf.txt'), disk('ends.md'), disk('new.ts')]).toEqual([
      'a2\nlast',
      'a\nnew last\n',
      'a2\r\nlast',
      '# T\n\nmore\n',
      'export {};\n',
    ]);
    // Each line git marks as lacking a line break, with the line it follows: no written line lacks one,
    // and a kept last line stays an unchanged one.
    git(root, 'add', '-N', 'new.ts');
    const marked = (path: string) => {
      const lines = git(root, 'diff', '--no-color', '--', path).split('\n');
      return lines.flatMap((l, i) => (l === '\\ No newline at end of file' ? [lines[i - 1]] : []));
    };
    expect(
      Object.fromEntries(['kept.ts', 'changed.ts', 'crlf.txt', 'ends.md', 'new.ts'].map((p) => [p, marked(p)])),
    ).toEqual({
      'kept.ts': [' last'],
      'changed.ts': ['-last'],
      'crlf.txt': [' last'],
      'ends.md': [],
      'new.ts': [],
    });
  });

  it('refuses every attack and changes nothing outside the root or inside .git', async () => {
    const { applyPatch, root } = await start({
      'src/a.ts': 'a',
      '.git-keep/readme': 'a folder whose name only starts with .git',
    });
    const outside = join(host!.base, 'outside');
    mkdirSync(outside);
    writeFileSync(join(outside, 'secret.txt'), 'keep');
    symlinkSync(outside, join(root, 'link'));
    const hookPath = join(root, '.git/hooks');
    const outsideBefore = listing(outside);
    // The checkpoint itself adds objects, its reference, its own scratch index and the snapshot index
    // it keeps for the next checkpoint, and the apply the record of the files it created; nothing
    // else in .git may change.
    const gitSkip = (rel: string) =>
      rel === 'objects' ||
      rel.startsWith('objects/') ||
      rel.startsWith('refs/velmar') ||
      rel.startsWith('logs') ||
      rel === 'velmar-checkpoint-index' ||
      rel.startsWith('velmar-snapshot') ||
      rel === 'velmar' ||
      rel.startsWith('velmar/');
    const gitBefore = listing(join(root, '.git'), gitSkip);

    const CASES: [string, RegExp][] = [
      ['../x', /escapes workspace/],
      [join(outside, 'abs.txt'), /escapes workspace/],
      ['newdir/../../x', /escapes workspace|no parent/],
      ['link/evil.txt', /escapes workspace/],
      ['.git/hooks/pre-commit', /^refusing to write inside \.git: \.git\/hooks\/pre-commit$/],
      ['.GIT/config', /^refusing to write inside \.git: \.GIT\/config$/],
      ['src/../.git/config', /^refusing to write inside \.git: src\/\.\.\/\.git\/config$/],
      [`${root}/sub/.Git/HEAD`, /^refusing to write inside \.git: /],
      ['src', /directory/i],
    ];
    const ops = CASES.map(([path]) => write('create', path, '#!/bin/sh\necho pwned\n'));
    const result = await applyPatch(patchOf(...ops, write('create', '.git-keep/ok.txt', 'fine')));
    expect(result.failed.map((f) => f.op)).toEqual(ops);
    result.failed.forEach((f, i) => expect(f.error, CASES[i][0]).toMatch(CASES[i][1]));
    expect(result.applied.map((op) => ('path' in op ? op.path : ''))).toEqual(['.git-keep/ok.txt']);
    // What the apply recorded is exactly its one created file.
    const record = JSON.parse(readFileSync(join(root, `.git/velmar/created/${result.checkpointId}.json`), 'utf8'));
    expect(record).toEqual([{ path: '.git-keep/ok.txt', sha256: createHash('sha256').update('fine').digest('hex') }]);

    expect(listing(outside)).toEqual(outsideBefore);
    expect(listing(join(root, '.git'), gitSkip)).toEqual(gitBefore);
    expect(readdirSync(hookPath).some((n) => n === 'pre-commit')).toBe(false);
    expect(readdirSync(host!.base).sort()).toEqual(['home', 'outside', 'workspace']);
    expect(lstatSync(join(root, 'src')).isDirectory()).toBe(true);
  });
});

describe('revertCheckpoint', () => {
  it('restores the files byte for byte', async () => {
    const before = { 'a.txt': 'line one\r\nline two ünï\n', 'src/deep/b.ts': 'export {};\n' };
    const { applyPatch, revertCheckpoint, root } = await start(before);
    const result = await applyPatch(
      patchOf(write('update', 'a.txt', 'gone'), write('update', 'src/deep/b.ts', ''), write('create', 'new.txt', 'n')),
    );
    expect(result.failed).toEqual([]);
    await revertCheckpoint(result.checkpointId);
    expect(readFileSync(join(root, 'a.txt'), 'utf8')).toBe(before['a.txt']);
    expect(readFileSync(join(root, 'src/deep/b.ts'), 'utf8')).toBe(before['src/deep/b.ts']);
    expect(host!.calls.filter((c) => c.cmd === 'git_checkpoint_revert').map((c) => c.args)).toEqual([
      { id: result.checkpointId },
    ]);
  });

  it('passes a host error on unchanged', async () => {
    const { revertCheckpoint } = await start({ 'a.txt': 'a' });
    const err = await revertCheckpoint('no-such-checkpoint').catch((e: unknown) => e);
    const answer = host!.calls.find((c) => c.cmd === 'git_checkpoint_revert')?.outcome;
    expect(answer?.ok).toBe(false);
    expect(err).toBe(answer && !answer.ok ? answer.error : 'unreachable');
  });
});
