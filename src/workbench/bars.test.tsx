import { act, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { create } from 'zustand';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { BottomPanel } from './BottomPanel';
import { featureStores, panels, type EditorTabsFeature } from './features';
import { StatusBar, isBusyStage, stageLabel } from './StatusBar';
import { TitleBar, folderName } from './TitleBar';

afterEach(() => {
  for (const k of Object.keys(featureStores)) delete featureStores[k as keyof typeof featureStores];
  for (const k of Object.keys(panels)) delete panels[k as keyof typeof panels];
  removeFakeBridge();
});

describe('stage labels', () => {
  it.each<[string, boolean, string | null]>([
    ['idle', false, null],
    ['done', false, null],
    ['error', false, null],
    ['awaiting_plan_approval', false, null],
    ['awaiting_apply_approval', false, null],
    ['planning', true, 'Planning…'],
    ['implementing', true, 'Writing code…'],
    ['reviewing', true, 'Reviewing…'],
    ['applying', true, 'Applying…'],
    ['testing', true, 'Running tests…'],
    ['verifying', true, 'Working…'],
  ])('%s busy=%s', (stage, busy, label) => {
    expect(isBusyStage(stage)).toBe(busy);
    if (label) expect(stageLabel(stage)).toBe(label);
  });
});

describe('StatusBar', () => {
  it.each<[string, { running: boolean; url: string | null }, boolean]>([
    ['running with an address', { running: true, url: 'http://127.0.0.1:5173/' }, true],
    ['running, address not yet known', { running: true, url: null }, false],
    ['stopped', { running: false, url: 'http://127.0.0.1:5173/' }, false],
  ])('preview %s shows the address: %s', (_, preview, shown) => {
    featureStores.preview = create(() => preview);
    render(<StatusBar />);
    expect(screen.queryByTitle('http://127.0.0.1:5173/') !== null).toBe(shown);
  });

  it('shows the busy stage from the run store', () => {
    const run = create(() => ({ stage: 'idle' }));
    featureStores.agentRun = run;
    render(<StatusBar />);
    expect(screen.queryByTestId('busy')).toBeNull();
    act(() => run.setState({ stage: 'testing' }));
    expect(screen.getByTestId('busy')).toHaveTextContent('Running tests…');
  });

  it('caret and unsaved marker follow the active tab only', () => {
    const tabs = create<EditorTabsFeature>()(() => ({
      tabs: [{ path: '/w/a.ts', content: 'x', baseline: 'x' }],
      activePath: '/w/a.ts',
      cursor: { line: 3, column: 7 },
      open: async () => {},
      setActive: () => {},
      closeAll: () => {},
    }));
    featureStores.editorTabs = tabs;
    render(<StatusBar />);
    expect(screen.getByText('Ln 3, Col 7')).toBeInTheDocument();
    expect(screen.queryByTitle('Unsaved changes')).toBeNull();
    act(() => tabs.setState({ tabs: [{ path: '/w/a.ts', content: 'xy', baseline: 'x' }] }));
    expect(screen.getByTitle('Unsaved changes')).toHaveTextContent('●');
    act(() => tabs.setState({ tabs: [{ path: '/w/a.ts', content: 'x', baseline: 'x' }] }));
    expect(screen.queryByTitle('Unsaved changes')).toBeNull();
    act(() => tabs.setState({ activePath: null }));
    expect(screen.queryByText(/Ln /)).toBeNull();
  });
});

function pressAndMove(button: number, buttons: number) {
  const bar = screen.getByTestId('title-bar');
  fireEvent.mouseDown(bar, { button, clientX: 100, clientY: 10 });
  fireEvent.mouseMove(bar, { buttons, clientX: 100, clientY: 10 });
  if (buttons) fireEvent.mouseMove(bar, { buttons, clientX: 110, clientY: 12 });
  fireEvent.mouseUp(bar, { button });
}

describe('TitleBar', () => {
  it.each([
    ['/Users/me/project', 'project'],
    ['/Users/me/project//', 'project'],
    ['project', 'project'],
    ['project/', 'project'],
    ['/', '/'],
  ])('folderName(%j) is %j', (path, name) => {
    expect(folderName(path)).toBe(name);
  });

  it('names the open folder', () => {
    const ws = create(() => ({ root: null as string | null, openFolder: async () => {} }));
    featureStores.workspace = ws;
    render(<TitleBar inHost={false} />);
    expect(screen.getByTestId('title-bar')).toHaveTextContent(/^Velmar$/);
    act(() => ws.setState({ root: '/home/me/shop/' }));
    expect(screen.getByTestId('title-bar')).toHaveTextContent('Velmar·shop');
  });

  it.each<[string, boolean, () => void, string[]]>([
    ['a primary press and a move drags', true, () => pressAndMove(0, 1), ['plugin:window|start_dragging']],
    ['a press without a move does not', true, () => pressAndMove(0, 0), []],
    ['a right press and a move does not', true, () => pressAndMove(2, 2), []],
    [
      'a double-click maximises',
      true,
      () => fireEvent.doubleClick(screen.getByTestId('title-bar')),
      ['plugin:window|toggle_maximize'],
    ],
    ['outside the host nothing is sent', false, () => fireEvent.doubleClick(screen.getByTestId('title-bar')), []],
  ])('%s', async (_, inHost, act_, cmds) => {
    const host = installFakeBridge();
    render(<TitleBar inHost={inHost} />);
    act_();
    await Promise.resolve();
    expect(host.calls.map((c) => c.cmd)).toStrictEqual(cmds);
  });
});

describe('BottomPanel', () => {
  it('keeps every tab mounted and shows only the current one', () => {
    let mounts = 0;
    panels.TerminalPanel = function TerminalPanel() {
      useEffect(() => void (mounts += 1), []);
      return <div>term</div>;
    };
    const { rerender } = render(<BottomPanel tab="terminal" onTab={() => {}} />);
    const shown = () =>
      [...document.querySelectorAll<HTMLElement>('[data-tab]')]
        .filter((e) => e.style.display !== 'none')
        .map((e) => e.dataset.tab);
    expect(shown()).toStrictEqual(['terminal']);
    rerender(<BottomPanel tab="canvas" onTab={() => {}} />);
    rerender(<BottomPanel tab="problems" onTab={() => {}} />);
    expect(shown()).toStrictEqual(['problems']);
    expect(screen.getByText('no problems')).toBeInTheDocument();
    expect(screen.getByText('term')).toBeInTheDocument();
    expect(mounts).toBe(1);
  });

  it('names the tabs with a capital and reports clicks', () => {
    const picked: string[] = [];
    render(<BottomPanel tab="terminal" onTab={(t) => picked.push(t)} />);
    for (const name of ['Terminal', 'Canvas', 'Problems']) fireEvent.click(screen.getByRole('button', { name }));
    expect(picked).toStrictEqual(['terminal', 'canvas', 'problems']);
    expect(screen.getByRole('button', { name: 'Terminal' })).toHaveClass('bg-bg-3');
  });
});
