// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { PatchOp } from '../agents/agentOutput';
import { buildManualStory, buildSmokeStory, replayFrom } from './uatStories';
import type { UatStory } from './uatTypes';

const upd = (path: string): PatchOp => ({ kind: 'update', path, content: '' });

describe('buildSmokeStory', () => {
  it.each<[string, PatchOp[], string]>([
    ['no operations', [], 'Smoke test'],
    ['one file', [upd('src/App.tsx')], 'Smoke test · App.tsx'],
    [
      'a rename names its new path',
      [
        { kind: 'rename', from: 'a/old.ts', to: 'b/new.ts' },
        { kind: 'delete', path: 'x.css' },
      ],
      'Smoke test · new.ts, x.css',
    ],
    ['three files, no ellipsis', [upd('a/1.ts'), upd('2.ts'), upd('b/c/3.ts')], 'Smoke test · 1.ts, 2.ts, 3.ts'],
    [
      'five operations: three names and an ellipsis',
      [upd('1.ts'), upd('2.ts'), upd('3.ts'), upd('4.ts'), upd('5.ts')],
      'Smoke test · 1.ts, 2.ts, 3.ts…',
    ],
  ])('title: %s', (_n, ops, title) => {
    expect(buildSmokeStory({ ops }, 'g').title).toBe(title);
  });

  it.each([
    ['a short goal stays', 'make it blue', 'make it blue'],
    ['exactly 200 characters stays', 'x'.repeat(200), 'x'.repeat(200)],
    ['250 characters are cut to 197 and an ellipsis', 'y'.repeat(250), 'y'.repeat(197) + '…'],
  ])('goal: %s', (_n, goal, want) => {
    expect(buildSmokeStory({ ops: [] }, goal).goal).toBe(want);
  });

  it('clears, navigates to the root, waits for the body and takes a screenshot', () => {
    const s = buildSmokeStory({ ops: [upd('a.ts')] }, 'g');
    expect(s.steps).toEqual([
      { kind: 'clear_state' },
      { kind: 'navigate', url: '/' },
      { kind: 'wait_for', selector: 'body', timeout_ms: 10_000 },
      { kind: 'screenshot' },
    ]);
    expect(s.tags).toEqual(['auto-derived', 'smoke']);
  });
});

describe('buildManualStory', () => {
  it.each<[[string?, string?], { title: string; goal: string }]>([
    [[], { title: 'UAT', goal: '' }],
    [['Login works', 'log in as admin'], { title: 'Login works', goal: 'log in as admin' }],
  ])('%j', (args, want) => {
    expect(buildManualStory(...args)).toEqual({ ...want, steps: [], tags: ['manual'] });
  });
});

describe('replayFrom', () => {
  const story: UatStory = {
    title: 'T',
    goal: 'g',
    tags: ['x'],
    steps: [{ kind: 'navigate', url: '/' }, { kind: 'clear_state' }, { kind: 'click', selector: '#a' }],
  };
  it.each([
    [
      'from a click: a clear_state goes in front',
      2,
      [{ kind: 'clear_state' }, { kind: 'click', selector: '#a' }],
      'T · replay from step 3',
    ],
    [
      'from a clear_state: no second one',
      1,
      [{ kind: 'clear_state' }, { kind: 'click', selector: '#a' }],
      'T · replay from step 2',
    ],
    ['from the first step', 0, [{ kind: 'clear_state' }, ...story.steps], 'T · replay from step 1'],
  ])('%s', (_n, k, steps, title) => {
    expect(replayFrom(story, k)).toEqual({ title, goal: 'g', tags: ['x'], steps });
  });
});
