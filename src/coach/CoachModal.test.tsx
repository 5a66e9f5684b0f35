import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CoachAction, ProjectState } from './coachContent';

const STATE: ProjectState = {
  workspaceEmpty: false,
  isGreenfield: false,
  hasBlueprint: false,
  hasStandards: false,
  hasMemory: false,
  hasApiKey: true,
  activeFileLang: null,
  activeFileLineCount: 0,
  hasUncommittedChanges: false,
};

type Deferred = { resolve: (s: ProjectState) => void };
let probes: Deferred[] = [];

beforeEach(() => {
  probes = [];
  vi.resetModules();
  vi.doMock('./probe', () => ({
    probeProjectState: () => new Promise<ProjectState>((resolve) => probes.push({ resolve })),
  }));
});
afterEach(() => vi.doUnmock('./probe'));

async function mount(activeView = 'explorer') {
  const { CoachModal } = await import('./CoachModal');
  const coach = (await import('./useCoachStore')).useCoachStore;
  const utils = render(<CoachModal activeView={activeView} />);
  return { coach, utils, CoachModal };
}

const titles = () => screen.queryAllByTestId('coach-card-title').map((c) => c.textContent);

describe('CoachModal', () => {
  it('opens on the surface of the view, explains it, and lists cards once the probe answers', async () => {
    const { coach } = await mount('explorer');
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => coach.getState().openCoach('what'));
    expect(screen.getByRole('button', { name: /Chat/ })).toHaveAttribute(
      'title',
      'Switch which panel you want help on',
    );
    expect(screen.getByTestId('coach-explainer')).toHaveTextContent(/main conversation with the agent team/);
    fireEvent.click(screen.getByRole('tab', { name: 'What should I try?' }));
    expect(coach.getState().mode).toBe('suggest');
    expect(screen.getByText('Reading your project state…')).toBeInTheDocument();
    await act(async () => probes[0].resolve({ ...STATE, workspaceEmpty: true }));
    expect(titles()).toEqual([
      'Open a folder to begin',
      'Try /plan for a feature',
      'Try /explain to get oriented',
      'Try /fix for a small change',
    ]);
    expect(probes).toHaveLength(1);
  });

  it('drops a probe result of an earlier opening, and forgets the picked surface', async () => {
    const { coach } = await mount('architect');
    act(() => coach.getState().openCoach('suggest'));
    fireEvent.click(screen.getByRole('button', { name: /Architect/ }));
    fireEvent.click(screen.getByRole('option', { name: 'Explorer' }));
    expect(screen.getByText('Reading your project state…')).toBeInTheDocument();
    act(() => coach.getState().closeCoach());
    act(() => coach.getState().openCoach('suggest'));
    expect(probes).toHaveLength(2);
    expect(screen.getByRole('button', { name: /Architect/ })).toBeInTheDocument();
    await act(async () => probes[0].resolve({ ...STATE, hasBlueprint: true }));
    expect(screen.getByText('Reading your project state…')).toBeInTheDocument();
    await act(async () => probes[1].resolve(STATE));
    expect(titles()).toEqual([
      'Run /brainstorm first',
      'Import schema from your workspace',
      'Auto-layout messy diagrams',
    ]);
  });

  it('reuses the probe across surfaces within one opening, and fixed lists need none', async () => {
    const { coach } = await mount('search');
    act(() => coach.getState().openCoach('suggest'));
    expect(titles()).toEqual([
      'Search for a function or symbol',
      'Use regex for patterns',
      'Codebase-wide rename (Ctrl+Shift+R)',
    ]);
    await act(async () => probes[0].resolve({ ...STATE, activeFileLang: 'go', activeFileLineCount: 4 }));
    fireEvent.click(screen.getByRole('button', { name: /Search/ }));
    fireEvent.click(screen.getByRole('option', { name: 'Editor' }));
    expect(titles()[0]).toBe('Go tip — ask chat to wrap errors');
    expect(probes).toHaveLength(1);
  });

  it('shows the Settings surface while the Settings dialog is open', async () => {
    const settings = (await import('../ui/useSettingsDialogStore')).useSettingsDialogStore;
    settings.setState({ open: true });
    const { coach } = await mount('ship');
    act(() => coach.getState().openCoach('what'));
    expect(screen.getByRole('button', { name: /^Settings/ })).toBeInTheDocument();
    settings.setState({ open: false });
  });

  it.each<[string, 'escape' | 'backdrop' | 'close button']>([
    ['Escape', 'escape'],
    ['a press on the backdrop', 'backdrop'],
    ['the close button', 'close button'],
  ])('%s closes it', async (_, how) => {
    const { coach } = await mount();
    act(() => coach.getState().openCoach('what'));
    if (how === 'escape') fireEvent.keyDown(window, { key: 'Escape' });
    else if (how === 'backdrop') fireEvent.mouseDown(screen.getByRole('dialog').parentElement!);
    else fireEvent.click(screen.getByRole('button', { name: 'Close (esc)' }));
    expect(coach.getState().open).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a press inside the panel does not close it', async () => {
    const { coach } = await mount();
    act(() => coach.getState().openCoach('what'));
    fireEvent.mouseDown(screen.getByTestId('coach-explainer'));
    expect(coach.getState().open).toBe(true);
  });
});

describe('runCoachAction', () => {
  it.each<[string, CoachAction, () => Promise<void>]>([
    [
      'navigate',
      { kind: 'navigate', view: 'ship' },
      async () => expect(events).toEqual([['velmar:navigate', { view: 'ship' }]]),
    ],
    ['openComposer', { kind: 'openComposer' }, async () => expect(events).toEqual([['velmar:open-composer', null]])],
    [
      'openSettings',
      { kind: 'openSettings', tab: 'standards' },
      async () => {
        const s = (await import('../ui/useSettingsDialogStore')).useSettingsDialogStore.getState();
        expect([s.open, s.tab]).toEqual([true, 'standards']);
      },
    ],
    [
      'setChatDraft',
      { kind: 'setChatDraft', text: '/fix ' },
      async () => {
        expect((await import('../chat/useChatStore')).useChatStore.getState().pendingDraft).toBe('/fix ');
      },
    ],
    [
      'openBrainstorm',
      { kind: 'openBrainstorm' },
      async () => {
        expect((await import('../brainstorm/useBrainstormStore')).useBrainstormStore.getState().status).toBe('intro');
      },
    ],
    ['openGenesis', { kind: 'openGenesis' }, async () => expect(genesis).toHaveBeenCalledTimes(1)],
    [
      'noop',
      { kind: 'noop' },
      async () => {
        expect(events).toEqual([]);
        expect(genesis).not.toHaveBeenCalled();
      },
    ],
  ])('%s closes the Coach and acts', async (_, action, check) => {
    const { runCoachAction } = await import('./CoachModal');
    const coach = (await import('./useCoachStore')).useCoachStore;
    const features = await import('../workbench/features');
    features.featureActions.openGenesis = genesis;
    coach.getState().openCoach('suggest');
    runCoachAction(action);
    expect(coach.getState().open).toBe(false);
    await check();
  });
});

const events: [string, unknown][] = [];
const genesis = vi.fn();
const record = (e: Event) => events.push([e.type, (e as CustomEvent).detail]);
beforeEach(() => {
  events.length = 0;
  genesis.mockReset();
  window.addEventListener('velmar:navigate', record);
  window.addEventListener('velmar:open-composer', record);
});
afterEach(() => {
  window.removeEventListener('velmar:navigate', record);
  window.removeEventListener('velmar:open-composer', record);
});

describe('a card button', () => {
  it('runs the card action from the panel', async () => {
    const { coach } = await mount('git');
    act(() => coach.getState().openCoach('suggest'));
    fireEvent.click(screen.getAllByRole('button', { name: 'Try it' })[0]);
    expect(events).toEqual([['velmar:navigate', { view: 'ship' }]]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
