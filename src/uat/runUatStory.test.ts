import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UatCommand } from '../lib/hostCommands';
import { fakeBridge } from './fakeBridge';
import type { UatStep, UatStory } from './uatTypes';

const bridge = fakeBridge();
vi.mock('../lib/hostCommands', () => ({ insideHost: true, hostCommands: bridge.commands }));

const {
  NO_BRIDGE,
  NO_DEV_SERVER,
  UAT_BUDGET_MS,
  UAT_CONNECT_MS,
  buildUatResult,
  navigateBatches,
  runUatStory,
  toWireCommand,
  uatVerdict,
} = await import('./runUatStory');
const { usePreviewStore } = await import('../preview/usePreviewStore');

const DEV = 'http://localhost:5173/app/?tab=1';
const PARAMS = { velmar: '1', velmar_port: '4321', velmar_token: 't0k', velmar_uat_run: 'r1' };

describe('toWireCommand', () => {
  it.each<[string, UatStep, Record<string, unknown>]>([
    [
      'relative navigate resolves against the dev URL and gets the run parameters',
      { kind: 'navigate', url: '/' },
      { url: 'http://localhost:5173/?velmar=1&velmar_port=4321&velmar_token=t0k&velmar_uat_run=r1' },
    ],
    [
      'a path relative to the dev page',
      { kind: 'navigate', url: 'next?x=2' },
      { url: 'http://localhost:5173/app/next?x=2&velmar=1&velmar_port=4321&velmar_token=t0k&velmar_uat_run=r1' },
    ],
    [
      'an absolute target on the dev origin keeps its fragment',
      { kind: 'navigate', url: 'http://localhost:5173/a#top' },
      { url: 'http://localhost:5173/a?velmar=1&velmar_port=4321&velmar_token=t0k&velmar_uat_run=r1#top' },
    ],
    [
      'another port is another origin: no parameters, no token',
      { kind: 'navigate', url: 'http://localhost:9999/a' },
      { url: 'http://localhost:9999/a' },
    ],
    [
      'another host is another origin',
      { kind: 'navigate', url: 'http://127.0.0.1:5173/' },
      { url: 'http://127.0.0.1:5173/' },
    ],
    [
      'wait_for without a time-out has no timeout_ms',
      { kind: 'wait_for', selector: 'body' },
      { selector: 'body', timeout_ms: undefined },
    ],
    [
      'wait_for with one keeps it',
      { kind: 'wait_for', selector: 'body', timeout_ms: 0 },
      { selector: 'body', timeout_ms: 0 },
    ],
    ['fill copies its fields', { kind: 'fill', selector: '#q', value: 'x' }, { selector: '#q', value: 'x' }],
    [
      'assert_text copies its fields',
      { kind: 'assert_text', selector: 'h1', expected: 'Hi' },
      { selector: 'h1', expected: 'Hi' },
    ],
  ])('%s', (_name, step, fields) => {
    const cmd = toWireCommand(step, DEV, PARAMS) as unknown as Record<string, unknown>;
    expect(cmd.kind).toBe(step.kind);
    expect(cmd.id).toMatch(/^[A-Za-z0-9_-]{8}$/);
    for (const [k, v] of Object.entries(fields)) {
      if (v === undefined) expect(k in cmd).toBe(false);
      else expect(cmd[k]).toBe(v);
    }
  });

  it('gives every command its own id', () => {
    const ids = new Set(Array.from({ length: 50 }, () => toWireCommand({ kind: 'screenshot' }, DEV).id));
    expect(ids.size).toBe(50);
  });

  it('without run parameters resolves the target only', () => {
    expect(toWireCommand({ kind: 'navigate', url: '/x' }, DEV)).toMatchObject({ url: 'http://localhost:5173/x' });
  });
});

describe('uatVerdict', () => {
  const r = (...ok: boolean[]) => ok.map((success) => ({ success }));
  it.each([
    ['budget hit wins', 4, r(true, true, true), true, 'timeout'],
    ['no commands', 0, r(), false, 'pass'],
    ['all passed', 4, r(true, true, true, true), false, 'pass'],
    ['two of four', 4, r(true, false, true, false), false, 'partial'],
    ['none passed', 4, r(false, false, false, false), false, 'fail'],
    ['nothing answered and no budget hit (aborted)', 2, r(), false, 'fail'],
  ] as const)('%s', (_n, expected, results, hitBudget, verdict) => {
    expect(uatVerdict({ expected, results: [...results], hitBudget })).toBe(verdict);
  });
});

describe('buildUatResult', () => {
  const story: UatStory = {
    title: 't',
    goal: '',
    tags: [],
    steps: [{ kind: 'click', selector: 'a' }, { kind: 'screenshot' }, { kind: 'clear_state' }],
  };
  const cmds = story.steps.map((s) => toWireCommand(s, DEV));
  const stepOf = new Map(cmds.map((c, i) => [c.id, i]));
  it.each([
    [
      'no results: every step not reached, no duration',
      [],
      {
        durations: null,
        steps: [
          [false, 'not reached', 0],
          [false, 'not reached', 0],
          [false, 'not reached', 0],
        ],
      },
    ],
    [
      'results land on their steps by id, out of order, unknown ids skipped',
      [
        {
          cmd_id: cmds[1].id,
          kind: 'screenshot',
          success: true,
          ts_ms: 1500,
          data: { kind: 'image', data_url: 'data:' },
        },
        { cmd_id: 'zzzzzzzz', kind: 'click', success: true, ts_ms: 9000 },
        { cmd_id: cmds[0].id, kind: 'click', success: false, ts_ms: 1200, error: 'no element' },
      ],
      {
        durations: 500,
        steps: [
          [false, 'no element', 1200],
          [true, undefined, 1500],
          [false, 'not reached', 0],
        ],
      },
    ],
  ] as const)('%s', (_n, results, want) => {
    const out = buildUatResult(
      'r',
      story,
      'partial',
      cmds,
      stepOf,
      [...results],
      [{ level: 'error', message: 'boom', ts_ms: 3 }],
      1000,
    );
    expect(out.duration_ms).toBe(want.durations);
    expect(out.step_results.map((s) => [s.success, s.error, s.ts_ms])).toEqual(want.steps);
    expect(out.step_results.map((s) => s.step)).toEqual(story.steps);
    expect(out.console).toEqual([{ level: 'error', message: 'boom', ts_ms: 3 }]);
    expect(out).toMatchObject({ id: 'r', verdict: 'partial', story });
  });
});

describe('navigateBatches', () => {
  const c = (kind: string, id: string) => ({ kind, id }) as UatCommand;
  it.each([
    ['no navigate: one batch', ['click', 'click'], [[0, 1]]],
    [
      'each batch ends with its navigate',
      ['clear_state', 'navigate', 'wait_for', 'navigate', 'click'],
      [[0, 1], [2, 3], [4]],
    ],
    ['a trailing navigate leaves no empty batch', ['navigate'], [[0]]],
    ['no commands: no batch', [], []],
  ] as const)('%s', (_n, kinds, want) => {
    const cmds = kinds.map((k, i) => c(k, String(i)));
    expect(navigateBatches(cmds).map((b) => b.map((x) => Number(x.id)))).toEqual(want);
  });
});

describe('runUatStory', () => {
  const story = (steps: UatStep[]): UatStory => ({ title: 'S', goal: '', steps, tags: [] });
  const four: UatStep[] = [
    { kind: 'click', selector: '#a' },
    { kind: 'fill', selector: '#b', value: 'v' },
    { kind: 'assert_text', selector: 'h1', expected: 'Hi' },
    { kind: 'screenshot' },
  ];

  beforeEach(() => {
    vi.useFakeTimers();
    Object.assign(bridge.state, {
      port: 4321,
      token: 'secret-token',
      connects: true,
      enqueueError: null,
      consoleLines: [],
    });
    bridge.state.answer = () => ({ success: true, ts_ms: Date.now() });
    usePreviewStore.setState({ url: 'http://localhost:5173/' });
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  async function play(p: Promise<unknown>, ms = UAT_BUDGET_MS + UAT_CONNECT_MS + 2000) {
    const settled = p.then(
      (v) => ({ ok: true as const, v }),
      (e: unknown) => ({ ok: false as const, e }),
    );
    await vi.advanceTimersByTimeAsync(ms);
    return settled;
  }

  it('passes when every step answers, in a frame that is gone afterwards and a run that is finished', async () => {
    let frameSeen: Element | null = null;
    bridge.state.answer = () => {
      frameSeen = document.querySelector('iframe[data-velmar-uat-run]');
      return { success: true, ts_ms: Date.now() };
    };
    const out = await play(runUatStory({ story: story(four) }));
    expect(out.ok).toBe(true);
    const r = (out as { v: Awaited<ReturnType<typeof runUatStory>> }).v;
    expect(r.verdict).toBe('pass');
    expect(r.step_results.every((s) => s.success)).toBe(true);
    expect(frameSeen).not.toBeNull();
    const f = frameSeen as unknown as HTMLIFrameElement;
    const src = new URL(f.src);
    expect(Object.fromEntries(src.searchParams)).toEqual({
      velmar: '1',
      velmar_port: '4321',
      velmar_token: 'secret-token',
      velmar_uat_run: r.id,
    });
    expect(f.getAttribute('aria-hidden')).toBe('true');
    expect([f.style.left, f.style.top, f.style.width, f.style.height, f.style.pointerEvents]).toEqual([
      '-10000px',
      '-10000px',
      '1280px',
      '900px',
      'none',
    ]);
    expect(document.querySelector('iframe')).toBeNull();
    expect(bridge.state.runs.get(r.id)?.finished).toBe(true);
  });

  it('answers partial with two of four, fail with none, and keeps the console', async () => {
    bridge.state.consoleLines = [{ level: 'error', message: 'x is undefined', ts_ms: 5 }];
    let n = 0;
    bridge.state.answer = () => ({
      success: n++ % 2 === 0,
      ts_ms: Date.now(),
      error: n % 2 === 0 ? 'failed' : undefined,
    });
    const partial = (await play(runUatStory({ story: story(four) }))) as { v: Awaited<ReturnType<typeof runUatStory>> };
    expect(partial.v.verdict).toBe('partial');
    expect(partial.v.console).toEqual([{ level: 'error', message: 'x is undefined', ts_ms: 5 }]);
    bridge.state.answer = () => ({ success: false, ts_ms: Date.now(), error: 'no element' });
    const fail = (await play(runUatStory({ story: story(four) }))) as { v: Awaited<ReturnType<typeof runUatStory>> };
    expect(fail.v.verdict).toBe('fail');
  });

  it('a story without steps passes at the first snapshot', async () => {
    const p = runUatStory({ story: story([]) });
    const out = (await play(p, 2000)) as { ok: boolean; v: { verdict: string } };
    expect(out.ok).toBe(true);
    expect(out.v.verdict).toBe('pass');
  });

  it('is never_connected when the page stays silent for 8 s, with nothing queued', async () => {
    bridge.state.connects = false;
    const p = runUatStory({ story: story(four) });
    const early = await Promise.race([
      p.then(() => 'done'),
      vi.advanceTimersByTimeAsync(UAT_CONNECT_MS - 500).then(() => 'waiting'),
    ]);
    expect(early).toBe('waiting');
    const out = (await play(p, 1000)) as { v: Awaited<ReturnType<typeof runUatStory>> };
    expect(out.v.verdict).toBe('never_connected');
    expect(out.v.step_results.map((s) => s.error)).toEqual([
      'not reached',
      'not reached',
      'not reached',
      'not reached',
    ]);
    expect(bridge.state.runs.get(out.v.id)?.taken).toEqual([]);
    expect(bridge.state.runs.get(out.v.id)?.finished).toBe(true);
  });

  it('times out after the budget when the fourth step never answers', async () => {
    bridge.state.answer = (cmd) => (cmd.kind === 'screenshot' ? null : { success: true, ts_ms: Date.now() });
    const out = (await play(runUatStory({ story: story(four) }))) as { v: Awaited<ReturnType<typeof runUatStory>> };
    expect(out.v.verdict).toBe('timeout');
    expect(out.v.step_results[3].error).toBe('not reached');
    expect(out.v.step_results.slice(0, 3).every((s) => s.success)).toBe(true);
  });

  it('queues the steps after a navigate only once its result is in', async () => {
    const steps: UatStep[] = [
      { kind: 'clear_state' },
      { kind: 'navigate', url: '/' },
      { kind: 'wait_for', selector: 'body', timeout_ms: 10_000 },
      { kind: 'screenshot' },
    ];
    const out = (await play(runUatStory({ story: story(steps) }))) as { v: Awaited<ReturnType<typeof runUatStory>> };
    expect(out.v.verdict).toBe('pass');
    // What one poll takes runs in one page: nothing may ride along after the navigate that leaves it.
    const polls = bridge.state.runs.get(out.v.id)!.polls.map((p) => p.map((c) => c.kind));
    expect(polls).toEqual([
      ['clear_state', 'navigate'],
      ['wait_for', 'screenshot'],
    ]);
  });

  it.each([
    ['no dev server', () => usePreviewStore.setState({ url: null }), NO_DEV_SERVER],
    ['no bridge port', () => (bridge.state.port = null), NO_BRIDGE],
    ['no bridge token', () => (bridge.state.token = undefined), NO_BRIDGE],
  ])('rejects before starting a run: %s', async (_n, arrange, text) => {
    arrange();
    const before = bridge.state.nextRun;
    const out = (await play(runUatStory({ story: story(four) }), 100)) as { ok: boolean; e: Error };
    expect(out.ok).toBe(false);
    expect(out.e.message).toBe(text);
    expect(bridge.state.nextRun).toBe(before);
  });

  it('rejects with the host text when queueing fails, and still cleans up', async () => {
    bridge.state.enqueueError = 'no such run: r';
    const out = (await play(runUatStory({ story: story(four) }), 3000)) as { ok: boolean; e: Error };
    expect(out.ok).toBe(false);
    expect(out.e.message).toBe('no such run: r');
    expect(document.querySelector('iframe')).toBeNull();
    expect([...bridge.state.runs.values()].at(-1)?.finished).toBe(true);
  });

  it('an aborted run stops waiting, removes its frame and finishes its host run', async () => {
    bridge.state.answer = () => null;
    const ctl = new AbortController();
    const p = runUatStory({ story: story(four), signal: ctl.signal });
    await vi.advanceTimersByTimeAsync(2000);
    expect(document.querySelector('iframe')).not.toBeNull();
    ctl.abort();
    const out = (await play(p, 10)) as { ok: boolean; v: Awaited<ReturnType<typeof runUatStory>> };
    expect(out.ok).toBe(true);
    expect(out.v.verdict).toBe('fail');
    expect(document.querySelector('iframe')).toBeNull();
    expect(bridge.state.runs.get(out.v.id)?.finished).toBe(true);
  });

  it('takes the given dev URL over the preview store', async () => {
    usePreviewStore.setState({ url: null });
    let src = '';
    bridge.state.answer = () => {
      src = (document.querySelector('iframe') as HTMLIFrameElement).src;
      return { success: true, ts_ms: Date.now() };
    };
    await play(runUatStory({ story: story([{ kind: 'screenshot' }]), devUrl: 'http://localhost:3000/x?keep=1' }));
    expect(src.startsWith('http://localhost:3000/x?keep=1&velmar=1&velmar_port=4321')).toBe(true);
  });
});
