import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { APP_VERSION_LABEL, useSettingsStore } from '../settings/useSettingsStore';
import { useSettingsDialogStore, type SettingsTab } from '../ui/useSettingsDialogStore';
import { SettingsDialog } from './SettingsDialog';

const initial = useSettingsStore.getState();
afterEach(() => {
  useSettingsStore.setState(initial, true);
  useSettingsDialogStore.setState({ open: false, tab: 'apiKeys' });
});

const openTo = (tab?: SettingsTab) => act(() => useSettingsDialogStore.getState().openTo(tab));
const header = () => screen.getByRole('heading').textContent;
const tabButtons = () =>
  Array.from(screen.getByRole('navigation', { name: 'Settings tabs' }).querySelectorAll('button'));

describe('SettingsDialog', () => {
  it('renders nothing while closed', () => {
    render(<SettingsDialog />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('lists the tabs whose pages exist, in order, with the version at the bottom', () => {
    render(<SettingsDialog />);
    openTo();
    expect(tabButtons().map((b) => b.textContent)).toEqual([
      'API Keys',
      'Env Vars',
      'Models',
      'This Project',
      'Standards',
      'Personal Style',
      'Theme',
      'About',
    ]);
    expect(screen.getByRole('dialog')).toHaveTextContent(APP_VERSION_LABEL);
    expect(screen.getByRole('dialog').parentElement).toBe(screen.getByTestId('settings-backdrop'));
    expect(screen.getByTestId('settings-backdrop').parentElement).toBe(document.body);
  });

  const tabs: [string, SettingsTab, string, string][] = [
    ['API Keys', 'apiKeys', 'API Keys', 'Current routing'],
    ['Env Vars', 'envVars', 'Env Vars (per workspace)', 'Open a workspace first — env vars are stored per-project.'],
    ['Models', 'models', 'AI Models', 'Per-agent model'],
    ['This Project', 'project', 'This Project', 'Open a folder to configure project-specific overrides.'],
    ['Standards', 'standards', 'Team Standards', 'Active style context'],
    ['Personal Style', 'personalStyle', 'Personal Style', 'Personal taste preferences'],
    ['Theme', 'theme', 'Appearance', 'Dark is a neutral dark grey workbench.'],
    ['About', 'about', 'About Velmar', 'Software updates'],
  ];
  it.each(tabs)('the "%s" button shows its page under the header "%s"', (label, id, title, text) => {
    render(<SettingsDialog />);
    openTo(id === 'apiKeys' ? 'about' : 'apiKeys');
    fireEvent.click(tabButtons().find((b) => b.textContent === label)!);
    expect(useSettingsDialogStore.getState().tab).toBe(id);
    expect(header()).toBe(title);
    expect(screen.getByRole('dialog')).toHaveTextContent(text);
    expect(tabButtons().find((b) => b.textContent === label)).toHaveAttribute('aria-current', 'page');
  });

  it('opening at models, choosing About and closing, then reopening with no tab shows API Keys', () => {
    render(<SettingsDialog />);
    openTo('models');
    expect(header()).toBe('AI Models');
    fireEvent.click(tabButtons().find((b) => b.textContent === 'About')!);
    fireEvent.click(screen.getByTitle('Close'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useSettingsDialogStore.getState().tab).toBe('about');
    openTo();
    expect(header()).toBe('API Keys');
  });

  const presses: [string, (backdrop: HTMLElement, box: HTMLElement) => void, boolean][] = [
    ['a press on the backdrop closes', (backdrop) => fireEvent.mouseDown(backdrop), false],
    ['a press inside the box does not', (_b, box) => fireEvent.mouseDown(box), true],
    [
      'a press that starts inside and ends on the backdrop does not',
      (backdrop, box) => {
        fireEvent.mouseDown(box);
        fireEvent.mouseUp(backdrop);
        fireEvent.click(backdrop);
      },
      true,
    ],
    ['Escape does not', (backdrop) => fireEvent.keyDown(backdrop, { key: 'Escape' }), true],
  ];
  it.each(presses)('%s', (_name, act_, stays) => {
    render(<SettingsDialog />);
    openTo('theme');
    act_(screen.getByTestId('settings-backdrop'), screen.getByRole('dialog'));
    expect(useSettingsDialogStore.getState().open).toBe(stays);
  });

  it('switching tabs masks the keys again', () => {
    useSettingsStore.setState({ apiKeys: { anthropic: 'sk-ant-' + 'x'.repeat(40), openai: null } });
    render(<SettingsDialog />);
    openTo();
    fireEvent.click(screen.getAllByTitle('Show')[0]);
    expect(screen.getByLabelText('Anthropic API key').tagName).toBe('INPUT');
    fireEvent.click(tabButtons().find((b) => b.textContent === 'Theme')!);
    fireEvent.click(tabButtons().find((b) => b.textContent === 'API Keys')!);
    expect(screen.getByLabelText('Anthropic API key').tagName).toBe('BUTTON');
  });
});
