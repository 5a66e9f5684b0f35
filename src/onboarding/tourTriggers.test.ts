// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { useSettingsStore } from '../settings/useSettingsStore';
import {
  FIRST_TOUR_DELAY_MS,
  TOUR_OFFER_DELAY_MS,
  startTourTriggers,
  tourOfferToast,
  tourTrigger,
  type TourInputs,
} from './tourTriggers';

describe('tourTrigger', () => {
  const base: TourInputs = {
    hydrated: true,
    onboardingComplete: true,
    tourCompleted: false,
    root: '/ws',
    prompted: false,
  };
  it.each([
    ['settings not loaded', { hydrated: false }, null],
    ['onboarding not complete', { onboardingComplete: false }, null],
    ['no workspace open', { root: null }, null],
    ['tour not completed', {}, 'first-tour'],
    ['tour not completed, even where offered', { prompted: true }, 'first-tour'],
    ['tour completed, workspace not offered', { tourCompleted: true }, 'offer'],
    ['tour completed, workspace offered before', { tourCompleted: true, prompted: true }, null],
  ])('%s', (_name, change, expected) => {
    expect(tourTrigger({ ...base, ...change })).toBe(expected);
  });
});

const initial = useSettingsStore.getState();
const workspace = create<{ root: string | null }>()(() => ({ root: null }));
let opened: number;
let toasts: ReturnType<typeof tourOfferToast>[];
let stop: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  useSettingsStore.setState(initial, true);
  workspace.setState({ root: null });
  opened = 0;
  toasts = [];
  stop = startTourTriggers({
    settings: useSettingsStore,
    workspace,
    openTour: () => opened++,
    toast: (t) => toasts.push(t as ReturnType<typeof tourOfferToast>),
  });
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

const settings = () => useSettingsStore.getState();
const hydrate = (over: Partial<Parameters<typeof initial.hydrate>[0]> = {}) =>
  settings().hydrate({
    theme: 'dark',
    apiKeys: { anthropic: null, openai: null },
    onboardingComplete: true,
    tourCompleted: false,
    onboardedWorkspaces: [],
    tourPromptedWorkspaces: [],
    ...over,
  });

describe('the first tour', () => {
  it('after the wizard, with no workspace open, waits; opening a folder starts it 350 ms later', async () => {
    hydrate({ onboardingComplete: false });
    settings().setOnboardingComplete(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(opened).toBe(0);
    workspace.setState({ root: '/ws/a' });
    await vi.advanceTimersByTimeAsync(FIRST_TOUR_DELAY_MS - 1);
    expect(opened).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(opened).toBe(1);
    expect(FIRST_TOUR_DELAY_MS).toBe(350);
  });

  it('a change within the 350 ms starts the wait again', async () => {
    hydrate();
    workspace.setState({ root: '/ws/a' });
    await vi.advanceTimersByTimeAsync(300);
    workspace.setState({ root: '/ws/b' });
    await vi.advanceTimersByTimeAsync(300);
    expect(opened).toBe(0);
    await vi.advanceTimersByTimeAsync(50);
    expect(opened).toBe(1);
  });

  it('closing it (completing it) brings no offer of the tour just taken; another workspace still gets one', async () => {
    hydrate();
    workspace.setState({ root: '/ws/a' });
    await vi.advanceTimersByTimeAsync(FIRST_TOUR_DELAY_MS);
    expect(opened).toBe(1);
    expect(settings().hasTourBeenPrompted('/ws/a')).toBe(true);
    settings().setTourCompleted(true);
    await vi.advanceTimersByTimeAsync(TOUR_OFFER_DELAY_MS * 4);
    expect(toasts).toHaveLength(0);
    workspace.setState({ root: '/ws/b' });
    await vi.advanceTimersByTimeAsync(TOUR_OFFER_DELAY_MS);
    expect(toasts).toHaveLength(1);
    expect(opened).toBe(1);
  });

  it('an unrelated settings change does not restart a pending wait', async () => {
    hydrate();
    workspace.setState({ root: '/ws/a' });
    await vi.advanceTimersByTimeAsync(200);
    settings().setTheme('light');
    await vi.advanceTimersByTimeAsync(150);
    expect(opened).toBe(1);
  });
});

describe('the per-workspace offer', () => {
  it('marks the root at once and shows the info toast 500 ms later; its action opens the tour', async () => {
    hydrate({ tourCompleted: true });
    workspace.setState({ root: '/ws/a' });
    expect(settings().tourPromptedWorkspaces).toEqual(['/ws/a']);
    await vi.advanceTimersByTimeAsync(TOUR_OFFER_DELAY_MS);
    expect(toasts).toEqual([tourOfferToast(expect.any(Function) as unknown as () => void)]);
    expect(toasts[0]).toMatchObject({
      tone: 'info',
      title: 'First time in this project?',
      body: "Quick refresher on Velmar's killer features — Composer, Time Machine, Architect. Takes about a minute.",
      action: { label: 'Take the tour' },
      ttl_ms: 10_000,
    });
    toasts[0].action!.onClick();
    expect(opened).toBe(1);
  });

  it('a root offered before, even in an earlier run, gets no toast', async () => {
    hydrate({ tourCompleted: true, tourPromptedWorkspaces: ['/ws/a'] });
    workspace.setState({ root: '/ws/a' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(toasts).toHaveLength(0);
  });

  it('switching within 500 ms marks the first root without ever showing its toast', async () => {
    hydrate({ tourCompleted: true });
    workspace.setState({ root: '/ws/a' });
    await vi.advanceTimersByTimeAsync(300);
    workspace.setState({ root: '/ws/b' });
    await vi.advanceTimersByTimeAsync(TOUR_OFFER_DELAY_MS);
    expect(settings().tourPromptedWorkspaces).toEqual(['/ws/a', '/ws/b']);
    expect(toasts).toHaveLength(1);
    workspace.setState({ root: '/ws/a' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(toasts).toHaveLength(1);
  });

  it('closing the workspace within 500 ms cancels the toast', async () => {
    hydrate({ tourCompleted: true });
    workspace.setState({ root: '/ws/a' });
    workspace.setState({ root: null });
    await vi.advanceTimersByTimeAsync(2000);
    expect(toasts).toHaveLength(0);
    expect(settings().hasTourBeenPrompted('/ws/a')).toBe(true);
  });
});

it('stopping the triggers cancels what is pending', async () => {
  hydrate();
  workspace.setState({ root: '/ws/a' });
  stop();
  await vi.advanceTimersByTimeAsync(1000);
  expect(opened).toBe(0);
});
