import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { knowledgeHost, type RealHost } from './testHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
  localStorage.clear();
});

async function open(files: Record<string, string> = {}) {
  const k = await knowledgeHost({ files });
  host = k.host;
  return {
    ...k,
    StandardsTab: (await import('../settingsDialog/StandardsTab')).StandardsTab,
    PersonalStyleTab: (await import('../settingsDialog/PersonalStyleTab')).PersonalStyleTab,
    StandardsBanner: (await import('./StandardsBanner')).StandardsBanner,
  };
}

const BASELINE = JSON.stringify({
  workspaceRoot: '/w',
  language: 'python',
  languageLabel: 'Python',
  scannedAt: '2025-01-31T09:15:00.000Z',
  scanDurationMs: 1,
  filesSampled: 2,
  dimensions: {
    fileNaming: { value: 'snake_case', confidence: 1 },
    testFramework: { value: 'pytest', confidence: 1 },
    errorPattern: { value: 'unknown', confidence: 0 },
    frameworkMarkers: { value: [], confidence: 0 },
  },
});
const layers = () => screen.getAllByTestId('style-layer').map((l) => l.getAttribute('data-active'));

describe('Standards tab', () => {
  it('an empty workspace: nothing loaded, all layers missing, Create and a disabled Copy', async () => {
    const { StandardsTab } = await open();
    render(<StandardsTab />);
    await waitFor(() => expect(screen.queryByText('refreshing…')).toBeNull());
    expect(screen.getByTestId('standards-status')).toHaveTextContent('No standards loaded');
    expect(screen.getByTestId('standards-counts')).toHaveTextContent('0 chars · ~0 tokens');
    expect(layers()).toEqual(['false', 'false', 'false']);
    expect(screen.getByRole('button', { name: 'Create .velmar/standards.md' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Copy block' })).toBeDisabled();
    expect(screen.getByTestId('style-context')).toHaveTextContent(
      '(empty — no .velmar/standards.md in this workspace)',
    );
  });

  it('a baseline only: Active, Edit, no override badge; an edited standards file shows within 3 s', async () => {
    const { host, StandardsTab } = await open({ '.velmar/baseline.json': BASELINE });
    render(<StandardsTab />);
    await waitFor(() => expect(screen.getByTestId('standards-status')).toHaveTextContent('Active'));
    expect(screen.getByRole('button', { name: 'Edit .velmar/standards.md' })).toBeTruthy();
    expect(screen.queryByText('Standards override active')).toBeNull();
    expect(layers()).toEqual(['true', 'false', 'false']);
    writeFileSync(join(host.root, '.velmar/standards.md'), '# Our rules\n');
    await waitFor(() => expect(screen.getByTestId('style-context')).toHaveTextContent('# Our rules'), {
      timeout: 3500,
    });
    expect(screen.getByText('Standards override active')).toHaveAttribute(
      'title',
      expect.stringContaining('Team Standards win'),
    );
    expect(layers()).toEqual(['true', 'true', 'false']);
  }, 10_000);
});

describe('Personal Style tab', () => {
  it('choosing Verbose stores the overlay at once and turns the Standards overlay layer on', async () => {
    const { PersonalStyleTab, StandardsTab } = await open();
    const view = render(<PersonalStyleTab />);
    expect(screen.getByTestId('style-customized')).toHaveTextContent('All defaults — no Layer 3 contribution');
    expect(screen.getByRole('button', { name: 'Reset to defaults' })).toBeDisabled();
    const card = screen.getByTestId('style-commentDensity');
    fireEvent.click(within(card).getByRole('button'));
    fireEvent.click(within(card).getByRole('option', { name: /Verbose/ }));
    expect(screen.getByTestId('style-customized')).toHaveTextContent('1 of 5 customized');
    expect(within(card).getByText('Comment every non-trivial branch + decision')).toBeTruthy();
    expect(JSON.parse(localStorage.getItem('velmar:personal-style-overlay')!)).toMatchObject({
      commentDensity: 'verbose',
      namingFlavor: 'normal',
    });
    view.unmount();
    render(<StandardsTab />);
    await waitFor(() => expect(layers()).toEqual(['false', 'false', 'true']));
  });

  it('an unknown stored value shows the normal hint; reset clears the stored overlay', async () => {
    localStorage.setItem('velmar:personal-style-overlay', '{"testDepth":"odd"}');
    const { PersonalStyleTab } = await open();
    render(<PersonalStyleTab />);
    expect(within(screen.getByTestId('style-testDepth')).getByText('Happy path + 2 error/edge cases')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reset to defaults' }));
    expect(localStorage.getItem('velmar:personal-style-overlay')).toBeNull();
    expect(screen.getByTestId('style-customized')).toHaveTextContent('All defaults');
  });
});

describe('Standards banner', () => {
  it('shows without a standards file; "Create standards" creates and opens it and hides', async () => {
    const { host, StandardsBanner, workspace } = await open();
    const tabs = (await import('../workspace/useEditorTabsStore')).useEditorTabsStore;
    render(<StandardsBanner />);
    await screen.findByText("Make Velmar follow your team's rules");
    fireEvent.click(screen.getByRole('button', { name: 'Create standards' }));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(readFileSync(join(host.root, '.velmar/standards.md'), 'utf8')).toMatch(/^# Team Standards\n/);
    expect(tabs.getState().activePath).toBe(join(host.root, '.velmar/standards.md'));
    expect(localStorage.getItem(`velmar:standards-banner-dismissed:${host.root}`)).toBeNull();
    // Back to the same root: the file's presence keeps it hidden.
    act(() => workspace.useWorkspaceStore.setState({ root: null }));
    act(() => workspace.useWorkspaceStore.setState({ root: host.root }));
    await new Promise((r) => setTimeout(r, 300));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('dismissing in one workspace leaves it visible in another', async () => {
    const { host, StandardsBanner, workspace } = await open();
    const other = join(host.base, 'other');
    mkdirSync(other);
    render(<StandardsBanner />);
    await screen.findByRole('status');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('status')).toBeNull();
    expect(localStorage.getItem(`velmar:standards-banner-dismissed:${host.root}`)).toBe('1');
    await host.request('set_workspace', { root: other });
    act(() => workspace.useWorkspaceStore.setState({ root: other }));
    await screen.findByRole('status');
    act(() => workspace.useWorkspaceStore.setState({ root: host.root }));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
  });
});

describe('a standards file that cannot be made', () => {
  // `.velmar` is a file here, so neither the create nor the open can succeed.
  const BLOCKED = { '.velmar': 'not a folder\n' };
  const dangerToasts = async () =>
    (await import('../ui/useToastStore')).useToastStore.getState().toasts.filter((t) => t.tone === 'danger');

  it('the Standards tab says why and keeps the dialog open', async () => {
    const { StandardsTab } = await open(BLOCKED);
    const dialog = (await import('../ui/useSettingsDialogStore')).useSettingsDialogStore;
    act(() => dialog.getState().openTo('standards' as never));
    render(<StandardsTab />);
    fireEvent.click(await screen.findByRole('button', { name: 'Create .velmar/standards.md' }));
    await waitFor(async () => expect(await dangerToasts()).toHaveLength(1));
    const [toast] = await dangerToasts();
    expect(toast.title).toBe("Couldn't open standards file");
    expect(toast.body).not.toBe('');
    expect(dialog.getState().open).toBe(true);
  });

  it('the banner says why and stays', async () => {
    const { StandardsBanner } = await open(BLOCKED);
    render(<StandardsBanner />);
    fireEvent.click(await screen.findByRole('button', { name: 'Create standards' }));
    await waitFor(async () => expect(await dangerToasts()).toHaveLength(1));
    expect((await dangerToasts())[0].body).not.toBe('');
    expect(screen.getByRole('button', { name: 'Create standards' })).toBeEnabled();
  });
});
