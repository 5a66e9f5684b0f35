// One record of what was reverted, read by the chat's result cards and the Time Machine alike: the
// real host and real git repositories, the applier's own checkpoints, the native dialogs answered.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Patch, PatchOp } from '../agents/agentOutput';
import { startRealHost, type RealHost } from '../test/realHost';
import type { ApplyResultCardData, ChatMessage } from './chatTypes';

let host: RealHost | undefined;
let stop: (() => void) | null = null;
const dialogs: { fn: string; text: string }[] = [];

afterEach(async () => {
  stop?.();
  stop = null;
  await host?.stop();
  host = undefined;
  localStorage.clear();
});

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.com', ...args], {
    cwd,
    encoding: 'utf8',
  }).trim();

/** The page's modules loaded afresh, as a restarted window loads them; the page's storage stays. */
async function page({ confirmed = true } = {}) {
  vi.resetModules();
  vi.doMock('../shell/dialog', () => {
    const record = (fn: string, answer: unknown) => async (text: string) => {
      dialogs.push({ fn, text });
      return answer;
    };
    return { confirm: record('confirm', confirmed), ask: record('ask', false), message: record('message', undefined) };
  });
  const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
  useWorkspaceStore.setState({ root: host!.root, refresh: async () => {} });
  return {
    applier: await import('../patch/applier'),
    revert: await import('../patch/revert'),
    store: await import('../patch/useRevertStore'),
    marks: await import('./revertMarks'),
    loop: await import('./loop'),
    chat: (await import('./useChatStore')).useChatStore,
  };
}

async function start(options: { confirmed?: boolean } = {}) {
  dialogs.length = 0;
  host = await startRealHost({ files: { 'a.txt': 'a0\n', 'b.txt': 'b0\n' } });
  git(host.root, 'init', '-q', '-b', 'main');
  git(host.root, 'add', '-A');
  git(host.root, 'commit', '-q', '-m', 'start');
  return page(options);
}

type Page = Awaited<ReturnType<typeof page>>;
const patchOf = (id: string, ...ops: PatchOp[]): Patch => ({ id, conversationId: 'c', origin: 'manual', ops });
const update = (path: string, content: string): PatchOp => ({ kind: 'update', path, content });

/** Applies a patch and shows its result card, as the chat's apply does. */
async function applied(p: Page, patch: Patch): Promise<{ cardId: string; checkpointId: string }> {
  const result = await p.applier.applyPatch(patch);
  expect(result.failed).toEqual([]);
  const cardId = p.chat.getState().appendCard({
    kind: 'apply_result',
    data: { checkpointId: result.checkpointId, applied: result.applied, failed: [], state: 'applied' },
  });
  return { cardId, checkpointId: result.checkpointId };
}

// Checkpoint times are whole seconds: applies in different seconds are ordered by them. The apply
// before ended within the clock's current second, so the next one starts past its end.
const nextSecond = () => new Promise((r) => setTimeout(r, 1000 - (Date.now() % 1000) + 20));

const stateOf = (p: Page, cardId: string) => {
  const card = p.chat.getState().messages.find((m) => m.id === cardId)?.card;
  return card?.kind === 'apply_result' ? card.data.state : undefined;
};

async function threeApplies(p: Page) {
  const first = await applied(p, patchOf('p1', update('a.txt', 'a1\n')));
  await nextSecond();
  const second = await applied(p, patchOf('p2', update('a.txt', 'a2\n'), update('b.txt', 'b2\n')));
  await nextSecond();
  const third = await applied(p, patchOf('p3', update('b.txt', 'b3\n')));
  return [first, second, third] as const;
}

describe('one record of what was reverted', () => {
  it('a Time Machine revert marks the card of that checkpoint and every later one, not an earlier one', async () => {
    const p = await start();
    stop = p.marks.watchReverts();
    const [first, second, third] = await threeApplies(p);
    const timeline =
      await host!.request<
        { id: string; label: string; timestamp_ms: number; author: string; files_changed: string[] }[]
      >('git_checkpoint_list');
    const target = timeline.find((e) => e.id === second.checkpointId)!;
    expect(await p.revert.revertToCheckpoint(target)).toBe(true);

    expect(readFileSync(join(host!.root, 'a.txt'), 'utf8')).toBe('a1\n');
    expect(readFileSync(join(host!.root, 'b.txt'), 'utf8')).toBe('b0\n');
    expect([first, second, third].map((c) => stateOf(p, c.cardId))).toEqual(['applied', 'reverted', 'reverted']);
    const record = p.store.useRevertStore.getState().records.at(-1)!;
    expect(record.checkpointId).toBe(second.checkpointId);
    expect(record.covered.sort()).toEqual([second.checkpointId, third.checkpointId].sort());
    expect(dialogs.map((d) => d.fn)).toEqual(['confirm', 'message']);
    expect(dialogs[0].text).toBe(p.revert.revertQuestion('patch p2'));
  });

  it("a card's revert asks the Time Machine's question, marks the later cards, and the timeline reads it", async () => {
    const p = await start();
    stop = p.marks.watchReverts();
    const [first, second, third] = await threeApplies(p);
    await p.loop.onRevertCheckpoint(first.cardId);

    // The card knew no label: the question names the checkpoint's label from the timeline.
    expect(dialogs[0]).toEqual({ fn: 'confirm', text: p.revert.revertQuestion('patch p1') });
    expect(readFileSync(join(host!.root, 'a.txt'), 'utf8')).toBe('a0\n');
    expect(readFileSync(join(host!.root, 'b.txt'), 'utf8')).toBe('b0\n');
    expect([first, second, third].map((c) => stateOf(p, c.cardId))).toEqual(['reverted', 'reverted', 'reverted']);
    // What the Time Machine's rows read.
    const { records } = p.store.useRevertStore.getState();
    for (const c of [first, second, third])
      expect(p.store.revertOf(records, c.checkpointId)?.checkpointId).toBe(first.checkpointId);
    expect(p.store.revertTo(records, first.checkpointId)).not.toBeNull();
    expect(p.store.revertTo(records, second.checkpointId)).toBeNull();
  });

  it('a revert removes the files the patch created and still hold what it wrote, keeps one the user edited, and the card says so', async () => {
    const p = await start();
    stop = p.marks.watchReverts();
    const create = (path: string, content: string): PatchOp => ({ kind: 'create', path, content });
    const one = await applied(
      p,
      patchOf(
        'p1',
        create('lib/x.js', 'x\n'),
        create('lib/y.js', 'y\n'),
        create('lib/z.js', 'z\n'),
        update('a.txt', 'a1\n'),
      ),
    );
    writeFileSync(join(host!.root, 'lib/z.js'), 'z, edited by the user\n');
    await p.loop.onRevertCheckpoint(one.cardId);
    expect(existsSync(join(host!.root, 'lib/x.js'))).toBe(false);
    expect(existsSync(join(host!.root, 'lib/y.js'))).toBe(false);
    expect(readFileSync(join(host!.root, 'lib/z.js'), 'utf8')).toBe('z, edited by the user\n');
    expect(readFileSync(join(host!.root, 'a.txt'), 'utf8')).toBe('a0\n');
    const card = p.chat.getState().messages.find((m) => m.id === one.cardId)!.card!.data as ApplyResultCardData;
    expect(card.state).toBe('reverted');
    expect({ removed: [...card.revert!.removed].sort(), kept: card.revert!.kept }).toEqual({
      removed: ['lib/x.js', 'lib/y.js'],
      kept: [{ path: 'lib/z.js', reason: 'changed since the AI wrote it' }],
    });
  });

  it('a cancelled question reverts nothing and marks nothing', async () => {
    const p = await start({ confirmed: false });
    stop = p.marks.watchReverts();
    const one = await applied(p, patchOf('p1', update('a.txt', 'a1\n')));
    await p.loop.onRevertCheckpoint(one.cardId);
    expect(dialogs.map((d) => d.fn)).toEqual(['confirm']);
    expect(readFileSync(join(host!.root, 'a.txt'), 'utf8')).toBe('a1\n');
    expect(stateOf(p, one.cardId)).toBe('applied');
    expect(p.store.useRevertStore.getState().records).toEqual([]);
  });

  it('survives a restart: a conversation restored with cards still "applied" comes back marked', async () => {
    const p = await start();
    stop = p.marks.watchReverts();
    const [first, second] = await threeApplies(p);
    // The conversation as saved before the revert (a save that the revert's did not reach).
    const saved: ChatMessage[] = JSON.parse(JSON.stringify(p.chat.getState().messages));
    await p.loop.onRevertCheckpoint(second.cardId);
    stop();
    stop = null;

    const restarted = await page();
    expect(restarted.store.useRevertStore.getState().records.map((r) => r.checkpointId)).toEqual([second.checkpointId]);
    restarted.chat.setState({ messages: saved });
    stop = restarted.marks.watchReverts();
    const states = restarted.chat
      .getState()
      .messages.map((m) => (m.card?.kind === 'apply_result' ? (m.card.data as ApplyResultCardData).state : null));
    expect(states).toEqual(['applied', 'reverted', 'reverted']);
    expect(stateOf(restarted, first.cardId)).toBe('applied');
    // The record is the workspace's: another workspace's page reads none of it.
    restarted.store.useRevertStore.getState().follow('/elsewhere');
    expect(restarted.store.useRevertStore.getState().records).toEqual([]);
  });
});

describe('what a marked card shows of the revert', () => {
  const record = {
    checkpointId: 'cp1',
    label: 'x',
    at: 0,
    covered: ['cp1', 'cp2'],
    removed: ['src/new.ts', 'src/other.ts'],
    kept: [{ path: 'src/mine.ts', reason: 'changed since the AI wrote it' }],
  };
  const card = (checkpointId: string, paths: string[]): ApplyResultCardData => ({
    checkpointId,
    applied: paths.map((path) => ({ kind: 'create', path, content: '' })),
    failed: [],
    state: 'applied',
  });

  it.each([
    ['the reverted checkpoint’s own card: the whole result', card('cp1', ['src/new.ts']), record.removed, record.kept],
    ['a later card: what it wrote', card('cp2', ['src/other.ts', 'src/mine.ts']), ['src/other.ts'], record.kept],
    ['a later card with absolute paths', card('cp2', ['/w/src/other.ts']), ['src/other.ts'], []],
    ['a later card that wrote none of them', card('cp2', ['README.md']), [], []],
  ])('%s', async (_name, data, removed, kept) => {
    const { revertShownOn } = await import('./revertMarks');
    expect(revertShownOn(data, record, '/w')).toEqual({ removed, kept });
  });
});
