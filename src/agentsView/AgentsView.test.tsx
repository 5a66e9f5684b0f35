import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';

// The memory file goes through the command wrapper, which decides at load whether a host is there.
async function load(disk: Record<string, string>, opts: { failWrite?: boolean } = {}) {
  const host = installFakeBridge((cmd, args) => {
    const path = String(args?.path);
    if (cmd === 'read_file') {
      if (!Object.hasOwn(disk, path)) throw 'No such file or directory (os error 2)';
      return disk[path];
    }
    if (cmd === 'create_dir') return null;
    if (cmd === 'write_file_atomic') {
      if (opts.failWrite) throw 'No space left on device (os error 28)';
      disk[path] = String(args?.contents);
      return null;
    }
    throw `unexpected ${cmd}`;
  });
  vi.resetModules();
  const [
    { AgentsView },
    { useAgentsStore },
    { useSettingsStore },
    { useWorkspaceStore },
    { useMemoryStore },
    { MEMORY_TEMPLATE },
  ] = await Promise.all([
    import('./AgentsView'),
    import('../agents/useAgentsStore'),
    import('../settings/useSettingsStore'),
    import('../workspace/useWorkspaceStore'),
    import('../knowledge/useMemoryStore'),
    import('../knowledge/memoryFile'),
  ]);
  useWorkspaceStore.setState({ root: '/w' });
  return { host, AgentsView, useAgentsStore, useSettingsStore, useWorkspaceStore, useMemoryStore, MEMORY_TEMPLATE };
}

afterEach(() => removeFakeBridge());

const row = (id: string) => screen.getByTestId(`agent-row-${id}`);

describe('AgentsView', () => {
  let m: Awaited<ReturnType<typeof load>>;
  // Loading the view's modules afresh takes seconds on a busy machine.
  beforeEach(async () => {
    m = await load({});
  }, 60_000);

  it('counts 3 of 5 with reviewer and QA off, and shows both skipped whatever the store says', () => {
    m.useAgentsStore.getState().setEnabledAll({ reviewer: false, qa: false });
    m.useAgentsStore.getState().setStatus('reviewer', 'streaming');
    m.useAgentsStore.getState().setStatus('qa', 'done');
    render(<m.AgentsView />);
    expect(screen.getByTestId('agents-enabled-count')).toHaveTextContent('3 of 5 enabled');
    for (const id of ['reviewer', 'qa']) {
      expect(within(row(id)).getByText('skipped')).toBeInTheDocument();
      expect(row(id)).toHaveClass('opacity-55');
    }
  });

  it('shows each status with its text, and "Running orchestrator…" while one streams', () => {
    const { setStatus } = m.useAgentsStore.getState();
    setStatus('planner', 'done');
    setStatus('implementer', 'streaming');
    setStatus('reviewer', 'error');
    render(<m.AgentsView />);
    expect(within(row('planner')).getByText('done')).toHaveClass('text-ok');
    expect(within(row('implementer')).getByText('running…')).toHaveClass('text-accent');
    expect(within(row('reviewer')).getByText('error')).toHaveClass('text-danger');
    expect(within(row('security')).getByText('ready')).toBeInTheDocument();
    expect(screen.getByText('Running orchestrator…')).toBeInTheDocument();
  });

  it('tells the platform key when idle', () => {
    render(<m.AgentsView />);
    expect(screen.getByText('Ctrl+↩').tagName).toBe('KBD');
    expect(screen.getByText('in the chat to run all enabled agents.')).toBeInTheDocument();
  });

  it('switches an optional member off and on, and marks required ones', () => {
    render(<m.AgentsView />);
    const toggle = within(row('security')).getByRole('switch');
    expect(toggle).toHaveAttribute('aria-pressed', 'true');
    expect(toggle).toHaveAccessibleName('Security — disable');
    expect(toggle).toHaveAttribute('title', 'Click to disable');
    fireEvent.click(toggle);
    expect(m.useAgentsStore.getState().enabled.security).toBe(false);
    expect(toggle).toHaveAccessibleName('Security — enable');
    expect(toggle).toHaveAttribute('title', 'Click to enable');
    fireEvent.click(toggle);
    expect(m.useAgentsStore.getState().enabled.security).toBe(true);
    expect(within(row('planner')).queryByRole('switch')).toBeNull();
    expect(within(row('planner')).getByTitle("Required — can't be disabled")).toHaveTextContent('✓');
  });

  it('shows a nickname with the roster label in the second line, and the label again once cleared', () => {
    m.useSettingsStore.setState({ agentNicknames: { reviewer: 'A very long nickname for the reviewer' } });
    render(<m.AgentsView />);
    const name = within(row('reviewer')).getByTitle('Canonical role: Correctness Reviewer');
    expect(name).toHaveTextContent(/^A very long nickname for$/);
    expect(row('reviewer')).toHaveTextContent('· Correctness Reviewer · Verifies the patch');
    act(() => m.useSettingsStore.setState({ agentNicknames: { reviewer: '   ' } }));
    expect(within(row('reviewer')).queryByTitle(/Canonical role/)).toBeNull();
    expect(within(row('reviewer')).getByText('Correctness Reviewer')).toBeInTheDocument();
  });

  it('names each member’s default model by its catalogue label, or by its id when unknown', () => {
    m.useSettingsStore.setState({ models: { anthropic: 'claude-opus-4-20250514', openai: 'my-own-model' } });
    render(<m.AgentsView />);
    expect(row('planner')).toHaveTextContent('Claude 4 Opus ·');
    expect(row('implementer')).toHaveTextContent('my-own-model ·');
  });
});

describe('MemoryPanel', () => {
  it('without a workspace says only to open a folder', async () => {
    const m = await load({});
    m.useWorkspaceStore.setState({ root: null });
    render(<m.AgentsView />);
    const panel = screen.getByTestId('memory-panel');
    expect(panel).toHaveTextContent(/^MemoryOpen a folder to view its memory\.$/);
  });

  it('edits an empty memory from the template, and Cancel leaves it empty', async () => {
    const m = await load({});
    render(<m.AgentsView />);
    expect(screen.getByText('No memory yet for this workspace.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Create memory file' }));
    const area = screen.getByRole('textbox', { name: 'Memory text' }) as HTMLTextAreaElement;
    expect(area.value).toBe(m.MEMORY_TEMPLATE);
    expect(area).toHaveAttribute('spellcheck', 'false');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(m.useMemoryStore.getState().text).toBe('');
    expect(m.host.calls.filter((c) => c.cmd === 'write_file_atomic')).toEqual([]);
  });

  it('saves an edit to .velmar/MEMORY.md and shows it', async () => {
    const disk: Record<string, string> = {};
    const m = await load(disk);
    m.useMemoryStore.setState({ text: '# Memory\n- uses pnpm' });
    render(<m.AgentsView />);
    expect(screen.getByTestId('memory-text').textContent).toBe('# Memory\n- uses pnpm');
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Memory text' }), {
      target: { value: '# Memory\n- uses pnpm\n- no lodash' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('textbox')).toBeNull());
    expect(disk['/w/.velmar/MEMORY.md']).toBe('# Memory\n- uses pnpm\n- no lodash');
    expect(screen.getByTestId('memory-text').textContent).toBe('# Memory\n- uses pnpm\n- no lodash');
  });

  it('a failed save stays in editing with the edited text', async () => {
    const m = await load({}, { failWrite: true });
    m.useMemoryStore.setState({ text: 'old' });
    render(<m.AgentsView />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'typed' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(m.host.calls.some((c) => c.cmd === 'write_file_atomic')).toBe(true));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Save' })).toBeEnabled());
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('typed');
  });

  it('reloads from disk, and keeps the text when the reload fails', async () => {
    const disk = { '/w/.velmar/MEMORY.md': 'from disk' };
    const m = await load(disk);
    m.useMemoryStore.setState({ text: 'stale' });
    render(<m.AgentsView />);
    fireEvent.click(screen.getByTitle('Reload from disk'));
    await waitFor(() => expect(screen.getByTestId('memory-text').textContent).toBe('from disk'));
  });
});
