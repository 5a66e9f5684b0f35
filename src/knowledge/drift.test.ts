import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { knowledgeHost, type RealHost } from './testHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
  vi.useRealTimers();
});

async function open(files: Record<string, string> = {}) {
  const k = await knowledgeHost({ files });
  host = k.host;
  const drift = await import('./drift');
  const toasts = (await import('../ui/useToastStore')).useToastStore;
  const panel = (await import('../architect/useArchitectPanelStore')).useArchitectPanelStore;
  return { ...k, drift, toasts, panel };
}

const DOC = (over: Record<string, unknown> = {}) =>
  JSON.stringify({
    version: 1,
    stack: [{ id: 'n1', tileId: 'nextjs', position: { x: 80, y: 400 } }],
    stackEdges: [],
    schema: [{ id: 'e_user', name: 'User', fields: [], position: { x: 80, y: 300 } }],
    schemaEdges: [],
    notes: '',
    updatedAt: 1,
    ...over,
  });

const waitFor = async (test: () => boolean, ms = 10_000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 25));
  }
};

describe('isDriftWatchedPath', () => {
  it.each([
    ['/w/package.json', true],
    ['/w/node_modules/some-package/package.json', true],
    ['/w/prisma/schema.prisma', true],
    ['/w/app/models.py', true],
    ['/w', false],
    ['/w/package.json5', false],
    ['/w/Package.json', false],
  ])('%s: %s', async (path, expected) => {
    const { isDriftWatchedPath } = await import('./drift');
    expect(isDriftWatchedPath(path)).toBe(expected);
  });
});

describe('the drift watcher through the real host', () => {
  it('a saved package.json offers the new tile 4 s later; "Add to canvas" merges it below the lowest node', async () => {
    const { host, drift, toasts, panel } = await open({
      '.velmar/architect.json': DOC(),
      'package.json': '{"dependencies":{"next":"1"}}',
    });
    const hook = renderHook(() => drift.useDriftWatcher());
    await new Promise((r) => setTimeout(r, 200));
    const saved = Date.now();
    await host.request('write_file_atomic', {
      path: join(host.root, 'package.json'),
      contents: '{"dependencies":{"next":"1","stripe":"14"}}',
    });
    await waitFor(() => toasts.getState().toasts.length > 0);
    expect(Date.now() - saved).toBeGreaterThanOrEqual(3900);
    const toast = toasts.getState().toasts[0];
    expect(toast).toMatchObject({
      tone: 'info',
      ttl_ms: 16000,
      title: 'Codebase drift: 1 new dependency',
      body: 'Stack: stripe',
    });
    toast.action!.onClick();
    await waitFor(() => panel.getState().open);
    const file = join(host.root, '.velmar/architect.json');
    const jq = (q: string) => execFileSync('jq', ['-c', q, file], { encoding: 'utf8' }).trim();
    expect(jq('[.stack[] | {tileId, y: .position.y}]')).toBe(
      '[{"tileId":"nextjs","y":400},{"tileId":"stripe","y":560}]',
    );
    expect(jq('.stack[1].id')).toMatch(/^"drift_stripe_[\w-]{6}"$/);
    expect(jq('.notes')).toMatch(/^"_Drift-merge \d{4}-\d\d-\d\d:_\\n- \+ tiles: Stripe"$/);
    hook.unmount();
  }, 20_000);

  it('a new related model merges with its relationship pointed at the existing entity', async () => {
    const { host, drift } = await open({
      '.velmar/architect.json': DOC(),
      'prisma/schema.prisma':
        'model User {\n  id Int @id\n  posts Post[]\n}\nmodel Post {\n  id Int @id\n  title String\n  userId Int\n  user User @relation(fields: [userId], references: [id])\n}\n',
    });
    const result = await drift.detectDrift(host.root);
    expect(result.newEntityNames).toEqual(['Post']);
    expect(result.schemaSource).toBe('prisma/schema.prisma');
    expect(await drift.mergeDrift(result, host.root)).toBe(true);
    const doc = JSON.parse(readFileSync(join(host.root, '.velmar/architect.json'), 'utf8'));
    const post = doc.schema.find((e: { name: string }) => e.name === 'Post');
    expect(post.position).toEqual({ x: 80, y: 500 });
    expect(doc.schemaEdges).toEqual([
      expect.objectContaining({ source: 'e_user', target: post.id, kind: 'one_to_many' }),
    ]);
    // A second merge of the same result adds nothing twice.
    expect(await drift.mergeDrift(result, host.root)).toBe(true);
    expect(JSON.parse(readFileSync(join(host.root, '.velmar/architect.json'), 'utf8')).schema).toHaveLength(2);
  });

  it('an architect.json with merge-conflict markers is byte-identical after a drift check and merge', async () => {
    const conflicted = '{\n<<<<<<< HEAD\n  "notes": "a"\n=======\n  "notes": "b"\n>>>>>>> x\n}\n';
    const { host, drift, toasts } = await open({
      '.velmar/architect.json': conflicted,
      'package.json': '{"dependencies":{"stripe":"1"}}',
    });
    await drift.runDriftCheck(host.root);
    expect(toasts.getState().toasts).toEqual([]);
    expect(
      await drift.mergeDrift(
        {
          newTiles: [{ tileId: 'stripe', confidence: 1, reason: 'r', source: 'package.json' }],
          newEntityNames: [],
          newEntities: [],
          newRelationships: [],
          schemaSource: null,
          endpointNames: {},
        },
        host.root,
      ),
    ).toBe(false);
    expect(readFileSync(join(host.root, '.velmar/architect.json'), 'utf8')).toBe(conflicted);
  });

  it('a pending check is dropped when the workspace changes', async () => {
    const { host, drift, toasts, workspace } = await open({ 'package.json': '{"dependencies":{"stripe":"1"}}' });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const hook = renderHook(() => drift.useDriftWatcher());
    await vi.waitFor(() => expect(host.calls.some((c) => c.cmd === 'plugin:event|listen')).toBe(true));
    await host.request('write_file_atomic', {
      path: join(host.root, 'package.json'),
      contents: '{"dependencies":{"stripe":"2"}}',
    });
    await vi.waitFor(() => expect(host.events.some((e) => e.name === 'fs:change')).toBe(true));
    workspace.useWorkspaceStore.setState({ root: '/elsewhere' });
    vi.advanceTimersByTime(5000);
    await new Promise((r) => queueMicrotask(() => r(null)));
    expect(toasts.getState().toasts).toEqual([]);
    // The same save without the switch does offer the tile: the drop above was the switch's doing.
    workspace.useWorkspaceStore.setState({ root: host.root });
    const seen = host.events.length;
    await host.request('write_file_atomic', {
      path: join(host.root, 'package.json'),
      contents: '{"dependencies":{"stripe":"3"}}',
    });
    await vi.waitFor(() => expect(host.events.length).toBeGreaterThan(seen));
    vi.advanceTimersByTime(5000);
    vi.useRealTimers();
    await waitFor(() => toasts.getState().toasts.length > 0);
    hook.unmount();
  });
});
