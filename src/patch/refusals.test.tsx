// The refusals shown before Apply against the real host: each reason is the text the applier then
// fails the operation with, the patch card and the Composer mark them, and a patch of which
// nothing can be applied offers no Apply.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Patch, PatchOp } from '../agents/agentOutput';
import { startRealHost, type RealHost } from '../test/realHost';

vi.mock('../diff/DiffViewer', () => ({ DiffViewer: () => <div data-testid="diff-viewer" /> }));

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

/** Relative path to a checksum (or link target) of everything under dir, without following links. */
function listing(dir: string, skip: (rel: string) => boolean): Record<string, string> {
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
// The checkpoint adds objects, its reference, its scratch index and the record of created files.
const gitSkip = (rel: string) =>
  rel === 'objects' ||
  rel.startsWith('objects/') ||
  rel.startsWith('refs/velmar') ||
  rel.startsWith('logs') ||
  rel.startsWith('velmar');

async function start() {
  host = await startRealHost({ files: { 'src/a.ts': 'export const a = 1;\n', 'README.md': '# r\n' } });
  const root = host.root;
  git(root, 'init', '-q', '-b', 'main');
  // A link committed in the repository, as a cloned one may hold it.
  symlinkSync('.git', join(root, 'cfg'));
  mkdirSync(join(host.base, 'outside'));
  symlinkSync(join(host.base, 'outside'), join(root, 'out'));
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', 'start');
  vi.resetModules();
  const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
  useWorkspaceStore.setState({ root });
  return {
    root,
    applier: await import('./applier'),
    refusals: await import('./refusals'),
  };
}

const patchOf = (...ops: PatchOp[]): Patch => ({ id: 'p1', conversationId: 'c', origin: 'openai', ops });
const write = (
  kind: 'create' | 'update',
  path: string,
  content = '[core]\n\tfsmonitor = touch /tmp/pwned\n',
): PatchOp => ({ kind, path, content });

// Every kind of operation the applier refuses, with the reason it gives.
const REFUSED: [string, PatchOp, RegExp][] = [
  ['a link to .git', write('create', 'cfg/config'), /^refusing to write inside \.git: cfg\/config$/],
  [
    'a hook over .git',
    write('update', '.git/hooks/pre-commit'),
    /^refusing to write inside \.git: \.git\/hooks\/pre-commit$/,
  ],
  [
    'through a folder an earlier op makes',
    write('create', 'newdir/../cfg/HEAD'),
    /^refusing to write inside \.git: newdir\/\.\.\/cfg\/HEAD$|no parent|No such file/,
  ],
  ['outside the workspace', write('create', '../x.txt'), /escapes workspace/],
  ['through a link outside', write('create', 'out/x.txt'), /escapes workspace/],
  ['a folder', write('update', 'src'), /directory|folder/i],
  ['a delete', { kind: 'delete', path: 'README.md' }, /^delete not yet implemented$/],
  ['a rename', { kind: 'rename', from: 'README.md', to: 'R.md' }, /^rename not yet implemented$/],
  [
    'an update whose file changed',
    { kind: 'update', path: 'src/a.ts', content: 'x', expectedBaseline: 'export const a = 0;\n' } as PatchOp,
    /^file changed since this patch was built: src\/a\.ts$/,
  ],
];
const ALLOWED = write('create', 'src/new.ts', 'export const n = 1;\n');

describe('previewRefusals', () => {
  it('names each refused operation with the text the applier then fails it with, and nothing inside .git changes', async () => {
    const { root, applier, refusals } = await start();
    const ops = [...REFUSED.map(([, op]) => op), ALLOWED];
    const preview = await refusals.previewRefusals(patchOf(...ops));
    expect(preview.none).toBe(false);
    expect(preview.refusals.map((r) => r.index)).toEqual(REFUSED.map((_, i) => i));
    preview.refusals.forEach((r, i) => expect(r.reason, REFUSED[i][0]).toMatch(REFUSED[i][2]));
    expect(preview.refusals.map((r) => r.stale)).toEqual(
      REFUSED.map(([name]) => name === 'an update whose file changed'),
    );

    const before = listing(join(root, '.git'), gitSkip);
    const result = await applier.applyPatch(patchOf(...ops));
    expect(result.applied).toEqual([ALLOWED]);
    // The preview said what Apply would say, op by op (the folder an earlier op makes aside: no op
    // of this patch makes it before the host is asked).
    result.failed.forEach((f, i) => {
      if (REFUSED[i][0] !== 'through a folder an earlier op makes')
        expect(f.error, REFUSED[i][0]).toBe(preview.refusals[i].reason);
      expect(f.error, REFUSED[i][0]).toMatch(REFUSED[i][2]);
    });
    expect(listing(join(root, '.git'), gitSkip)).toEqual(before);
    expect(readdirSync(join(host!.base, 'outside'))).toEqual([]);
  });

  it.each([
    ['only refused operations', true, REFUSED.map(([, op]) => op)],
    ['one applicable among them', false, [...REFUSED.map(([, op]) => op), ALLOWED]],
    ['no operation at all', false, []],
  ])('%s: nothing to apply is %s', async (_name, none, ops) => {
    const { refusals } = await start();
    expect((await refusals.previewRefusals(patchOf(...ops))).none).toBe(none);
  });
});

describe('the patch card and the Composer before Apply', () => {
  const refusedOps = [write('create', 'cfg/config'), { kind: 'delete', path: 'README.md' } as PatchOp];

  it.each([
    ['some refused', [...refusedOps, ALLOWED], true],
    ['all refused', refusedOps, false],
  ])(
    'the patch card with %s marks them and offers Apply only when something can land',
    async (_name, ops, applicable) => {
      await start();
      const { PatchCard } = await import('../chat/components/PatchCard');
      const onApply = vi.fn();
      render(<PatchCard data={{ patch: patchOf(...ops), state: 'pending' }} onApply={onApply} onReject={() => {}} />);
      await waitFor(() => expect(screen.getAllByTestId('op-refusal')).toHaveLength(2));
      const lines = screen.getAllByTestId('patch-op');
      expect(within(lines[0]).getByTestId('op-refusal')).toHaveTextContent(
        'Apply will refuse: refusing to write inside .git: cfg/config',
      );
      expect(within(lines[1]).getByTestId('op-refusal')).toHaveTextContent(
        'Apply will refuse: delete not yet implemented',
      );
      if (applicable) {
        expect(within(lines[2]).queryByTestId('op-refusal')).toBeNull();
        expect(screen.getByRole('button', { name: 'Apply patch' })).toBeInTheDocument();
      } else {
        await waitFor(() => expect(screen.queryByRole('button', { name: 'Apply patch' })).toBeNull());
        expect(
          screen.getByText('Apply would refuse every operation of this patch — nothing to apply.'),
        ).toBeInTheDocument();
        expect(screen.getByRole('button', { name: 'Reject' })).toBeInTheDocument();
      }
    },
  );

  it('an applied card asks nothing and marks nothing', async () => {
    await start();
    const { PatchCard } = await import('../chat/components/PatchCard');
    render(
      <PatchCard data={{ patch: patchOf(...refusedOps), state: 'applied' }} onApply={() => {}} onReject={() => {}} />,
    );
    await new Promise((r) => setTimeout(r, 200));
    expect(screen.queryAllByTestId('op-refusal')).toEqual([]);
    expect(host!.calls.filter((c) => c.cmd === 'agent_write_check')).toEqual([]);
  });

  it('the Composer marks the refused operations and, with nothing to apply, neither button nor shortcut applies', async () => {
    await start();
    const { ComposerDialog } = await import('../composer/ComposerDialog');
    const { useComposerStore } = await import('../composer/useComposerStore');
    const plan = {
      goal: 'g',
      steps: [{ id: 's', title: 't', detail: 'd', files: [] }],
      filesToTouch: [],
      assumptions: [],
      risks: [],
    };
    useComposerStore.getState().open({ kind: 'file', path: 'src/a.ts', lineCount: 1 });
    useComposerStore.getState().setReady({ plan, patch: patchOf(...refusedOps), deletion: [], grounding: [] } as never);
    render(<ComposerDialog />);
    await waitFor(() => expect(screen.getAllByTestId('op-refusal')).toHaveLength(2));
    const rows = screen.getAllByTestId('composer-op-row');
    expect(rows.map((r) => r.dataset.refused)).toEqual(['true', 'true']);
    expect(within(rows[0]).getByTestId('op-refusal')).toHaveTextContent(
      'Apply will refuse: refusing to write inside .git: cfg/config',
    );
    expect(screen.queryByRole('button', { name: /^Apply/ })).toBeNull();
    expect(screen.getByTestId('nothing-to-apply')).toHaveTextContent(
      'Apply would refuse every operation of this patch — nothing to apply.',
    );
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
      await new Promise((r) => setTimeout(r, 200));
    });
    expect(useComposerStore.getState().status).toBe('ready');
    expect(host!.calls.filter((c) => c.cmd === 'git_checkpoint_create')).toEqual([]);
    useComposerStore.getState().close();
  });
});
