import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type SentCall } from '../../test/fakeBridge';

vi.mock('../../diff/DiffViewer', () => ({
  DiffViewer: ({ path, oldText, newText }: { path: string; oldText: string; newText: string }) => (
    <div data-testid="diff-viewer" data-path={path} data-old={oldText} data-new={newText} />
  ),
}));

const DISK: Record<string, string> = {
  '/w/src/a.ts': 'export const a = 1;\n',
  '/w/exists.ts': 'old body\n',
  '/w/min.js': 'let a=1\nexport{a}',
};

let calls: SentCall[];
// A pending card also asks the host which writes it would refuse; these tests are about the reads.
const reads = () => calls.filter((c) => c.cmd === 'read_file');
let answered = 0;
let release: () => void;

// The command wrapper decides at load whether a host is there, so the card is loaded after the bridge.
async function load() {
  vi.resetModules();
  const { useWorkspaceStore } = await import('../../workspace/useWorkspaceStore');
  useWorkspaceStore.setState({ root: '/w/' });
  return import('./PatchCard');
}

beforeEach(() => {
  let open!: () => void;
  const gate = new Promise<void>((r) => (open = r));
  release = open;
  answered = 0;
  calls = installFakeBridge(async (cmd, args) => {
    if (cmd !== 'read_file') throw `unexpected ${cmd}`;
    await gate;
    answered += 1;
    // The host takes a relative path inside the open root.
    const given = String(args?.path);
    const path = given.startsWith('/') ? given : `/w/${given}`;
    if (!Object.hasOwn(DISK, path)) throw 'No such file or directory (os error 2)';
    return DISK[path];
  }).calls;
});

afterEach(() => removeFakeBridge());

const card = (ops: unknown[], state = 'pending') => ({ patch: { id: 'p', ops }, state });

describe('OpDiff against the file on disk', () => {
  it.each([
    [
      'an update',
      { kind: 'update', path: 'src/a.ts', content: 'export const a = 2;\n' },
      'export const a = 1;\n',
      'export const a = 2;\n',
    ],
    [
      'a create over an existing file',
      { kind: 'create', path: 'exists.ts', content: 'new body\n' },
      'old body\n',
      'new body\n',
    ],
    ['a create of a new file', { kind: 'create', path: 'fresh.ts', content: 'x\n' }, '', 'x\n'],
    ['a delete', { kind: 'delete', path: 'src/a.ts' }, 'export const a = 1;\n', ''],
    ['an update of a file that cannot be read', { kind: 'update', path: 'gone.ts', content: 'y\n' }, '', 'y\n'],
    // What Apply writes: a file without a final line break keeps having none under a kept last line.
    [
      'an update keeping the last line of a file without a final line break',
      { kind: 'update', path: 'min.js', content: '// min\nlet a=1\nexport{a}\n' },
      'let a=1\nexport{a}',
      '// min\nlet a=1\nexport{a}',
    ],
  ])('%s diffs the current text against the proposed one', async (_, op, oldText, newText) => {
    const { PatchCard } = await load();
    render(<PatchCard data={card([op])} onApply={() => {}} onReject={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Show diff' }));
    expect(screen.getByText(`loading ${(op as { path: string }).path}…`)).toBeInTheDocument();
    release();
    const viewer = await screen.findByTestId('diff-viewer');
    expect(viewer).toHaveAttribute('data-old', oldText);
    expect(viewer).toHaveAttribute('data-new', newText);
    expect(reads().map((c) => c.args?.path)).toEqual([`/w/${(op as { path: string }).path}`]);
  });
});

describe('an update built against a baseline that changed', () => {
  const note = 'file changed since this patch was built — Apply will skip it';

  it.each([
    ['warns when the file differs', 'pending', 'export const a = 0;\n', true],
    ['stays quiet when the file matches', 'pending', 'export const a = 1;\n', false],
    ['stays quiet once the card is no longer pending', 'applied', 'export const a = 0;\n', false],
  ])('%s', async (_, state, expectedBaseline, warned) => {
    const { PatchCard } = await load();
    const ops = [
      { kind: 'update', path: 'src/a.ts', content: 'export const a = 2;\n', expectedBaseline },
      { kind: 'update', path: 'exists.ts', content: 'z\n' },
    ];
    render(<PatchCard data={card(ops, state)} onApply={() => {}} onReject={() => {}} />);
    release();
    if (warned) {
      expect(await screen.findByText(note)).toHaveClass('text-warn');
      expect(screen.getAllByText(note)).toHaveLength(1);
    } else {
      await waitFor(() => expect(answered).toBe(state === 'pending' ? 1 : 0));
      expect(reads().map((c) => c.args?.path)).toEqual(state === 'pending' ? ['src/a.ts'] : []);
      await new Promise((r) => setTimeout(r, 10));
      expect(screen.queryByText(note)).toBeNull();
    }
  });
});
