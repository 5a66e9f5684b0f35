import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import '../registerFeatures';
import { useSettingsStore } from '../settings/useSettingsStore';
import { panels, type PanelName } from '../workbench/features';
import { Slot } from '../workbench/Slot';
import { Workbench } from '../workbench/Workbench';
import { PanelBoundary } from './PanelBoundary';
import { useSettingsDialogStore } from './useSettingsDialogStore';

beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

const initialSettings = useSettingsStore.getState();
afterEach(() => {
  useSettingsStore.setState(initialSettings, true);
  useSettingsDialogStore.setState({ open: false, tab: 'apiKeys' });
  vi.restoreAllMocks();
});

let broken = true;
function Fragile() {
  if (broken) throw new Error('the fragile part broke');
  return <div>fragile part drawn</div>;
}

describe('PanelBoundary', () => {
  it('shows what failed, logs it, leaves its siblings drawn and draws again on Try again', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    broken = true;
    render(
      <div>
        <PanelBoundary name="The fragile part">
          <Fragile />
        </PanelBoundary>
        <div>sibling</div>
      </div>,
    );
    const alert = screen.getByTestId('panel-error');
    expect(alert).toHaveTextContent('The fragile part could not be shown');
    expect(alert).toHaveTextContent('the fragile part broke');
    expect(screen.getByText('sibling')).toBeInTheDocument();
    expect(errors.mock.calls.some((c) => String(c[0]).includes('[error] workbench: The fragile part failed'))).toBe(
      true,
    );
    broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('fragile part drawn')).toBeInTheDocument();
    expect(screen.queryByTestId('panel-error')).toBeNull();
  });

  it('every slot of the workbench keeps a fault of its panel to itself', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const names: PanelName[] = ['ExplorerPanel', 'EditorArea', 'ChatPanel', 'TerminalPanel'];
    for (const name of names) {
      const kept = panels[name];
      panels[name] = () => {
        throw new Error(`${name} exploded`);
      };
      try {
        const { unmount } = render(
          <>
            <Slot name={name} />
            <div>next to it</div>
          </>,
        );
        expect(screen.getByTestId('panel-error')).toHaveTextContent(`${name} exploded`);
        expect(screen.getByText('next to it')).toBeInTheDocument();
        unmount();
      } finally {
        panels[name] = kept;
      }
    }
  });

  it('in the real workbench, a routing pin naming an unknown provider fails the Models tab alone', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<Workbench />);
    act(() => {
      // What an older store or another writer could hold; the settings reader never lets it in.
      useSettingsStore.setState({ agentRouting: { planner: { provider: 'mistral' as never, model: 'large' } } });
      useSettingsDialogStore.getState().openTo('models');
    });
    // The dialog's code is fetched on first open, which takes a while under jsdom.
    const alert = await screen.findByTestId('panel-error', undefined, { timeout: 10_000 });
    expect(alert).toHaveAttribute('data-panel', 'The AI Models tab');
    // The dialog, its other tabs and the workbench behind it still work.
    fireEvent.click(screen.getByRole('button', { name: 'Theme' }));
    await waitFor(() => expect(screen.getByRole('heading', { name: 'Appearance' })).toBeInTheDocument());
    expect(screen.queryByTestId('panel-error')).toBeNull();
    expect(screen.getByTestId('title-bar')).toBeInTheDocument();
    act(() => useSettingsStore.getState().setAgentRouting('planner', null));
    fireEvent.click(screen.getByRole('button', { name: 'Models' }));
    await waitFor(() => expect(screen.getByTestId('agent-row-planner')).toBeInTheDocument());
  });
});
