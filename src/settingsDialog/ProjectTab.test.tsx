import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectSettingsStore, type ProjectSettings } from '../ai/projectSettings';
import { installFakeBridge, removeFakeBridge, deferred } from '../test/fakeBridge';
import { useToastStore } from '../ui/useToastStore';
import { featureStores, type StoreLike, type WorkspaceFeature } from '../workbench/features';
import { ProjectTab } from './ProjectTab';

// The command wrapper decides once, when it loads, whether it runs inside the host; a bridge
// must exist by then. Each test installs its own fake over this one.
vi.hoisted(() => {
  window.__VELMAR__ = { invoke: () => Promise.reject('no fake host yet'), subscribe: () => () => {} };
});

const ROOT = '/home/u/proj';
const FILE = `${ROOT}/.velmar/settings.json`;

/** A host that keeps written files; `failWrite` rejects every write with that text. */
function fakeHost(failWrite?: string) {
  const files: Record<string, string> = {};
  const fake = installFakeBridge((cmd, args) => {
    if (cmd === 'create_dir_unscoped') return null;
    if (cmd === 'write_file_atomic') {
      if (failWrite) throw failWrite;
      files[String(args?.path)] = String(args?.contents);
      return null;
    }
    throw `Command ${cmd} not found`;
  });
  return { ...fake, files };
}

function workspaceAt(root: string | null) {
  let state = { root, openFolder: async () => null } as WorkspaceFeature;
  const listeners = new Set<(s: WorkspaceFeature, p: WorkspaceFeature) => void>();
  const store: StoreLike<WorkspaceFeature> & { set(root: string | null): void } = {
    getState: () => state,
    subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
    set(next) {
      const prev = state;
      state = { ...state, root: next };
      listeners.forEach((l) => l(state, prev));
    },
  };
  featureStores.workspace = store;
  return store;
}

const project = (settings: ProjectSettings) => useProjectSettingsStore.getState().setLoaded(ROOT, settings);
const selectOf = (label: string) => screen.getByTitle(`${label} model for this project`);
const choose = (label: string, option: string) => {
  fireEvent.click(selectOf(label));
  fireEvent.click(screen.getByRole('option', { name: option }));
};
const clearAll = () => screen.getByRole('button', { name: 'Clear all overrides' });
const toasts = () =>
  useToastStore.getState().toasts.map(({ tone, title, body, ttl_ms }) => ({ tone, title, body, ttl_ms }));

// The registry holds the real workspace store once that feature has landed; tests swap in their own.
const registered = featureStores.workspace;
beforeEach(() => useToastStore.setState({ toasts: [] }));
afterEach(() => {
  featureStores.workspace = registered;
  useProjectSettingsStore.getState().clear();
  removeFakeBridge();
});

describe('ProjectTab without a workspace', () => {
  it.each([
    ['no workspace feature', false],
    ['a workspace store with no root', true],
  ])('%s: only the heading, the description and the hint', (_name, withStore) => {
    if (withStore) workspaceAt(null);
    else delete featureStores.workspace;
    render(<ProjectTab />);
    expect(screen.getByText('This Project')).toBeInTheDocument();
    expect(screen.getByText('Open a folder to configure project-specific overrides.')).toBeInTheDocument();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('switches to the empty view when the folder closes', () => {
    const ws = workspaceAt(ROOT);
    render(<ProjectTab />);
    expect(screen.getByTitle(FILE)).toBeInTheDocument();
    act(() => ws.set(null));
    expect(screen.getByText('Open a folder to configure project-specific overrides.')).toBeInTheDocument();
  });
});

describe('ProjectTab with a workspace', () => {
  it('shows the file path (trailing slashes dropped), the current file and no pins box without routing', () => {
    workspaceAt(`${ROOT}//`);
    project({ version: 1, models: { openai: 'o3' } });
    render(<ProjectTab />);
    expect(screen.getByTitle(FILE)).toHaveTextContent(FILE);
    expect(screen.getByTestId('project-json').textContent).toBe(
      '{\n  "version": 1,\n  "models": {\n    "openai": "o3"\n  }\n}',
    );
    expect(selectOf('OpenAI')).toHaveTextContent('o3 (reasoning)');
    expect(selectOf('Anthropic')).toHaveTextContent('Use global default');
    expect(screen.queryByTestId('project-pins')).toBeNull();
  });

  // [name, file before, provider, option, exact bytes written, toast title]
  const saves: [string, ProjectSettings, string, string, string, string][] = [
    [
      'an Anthropic pick into an empty file',
      { version: 1 },
      'Anthropic',
      'Claude 3.5 Haiku',
      '{\n  "version": 1,\n  "models": {\n    "anthropic": "claude-3-5-haiku-20241022"\n  }\n}\n',
      'Project model override saved',
    ],
    [
      'an OpenAI pick beside an Anthropic one, routing carried over',
      {
        version: 1,
        models: { anthropic: 'claude-opus-4-20250514' },
        agentRouting: { qa: { provider: 'openai', model: 'o3' } },
      },
      'OpenAI',
      'GPT-4.1',
      '{\n  "version": 1,\n  "models": {\n    "anthropic": "claude-opus-4-20250514",\n    "openai": "gpt-4.1"\n  },\n  "agentRouting": {\n    "qa": {\n      "provider": "openai",\n      "model": "o3"\n    }\n  }\n}\n',
      'Project model override saved',
    ],
    [
      '"Use global default" on the only override writes just the version',
      { version: 1, models: { anthropic: 'claude-3-7-sonnet-20250219' } },
      'Anthropic',
      'Use global default',
      '{\n  "version": 1\n}\n',
      'Project model override cleared',
    ],
    [
      '"Use global default" keeps the other provider and the routing',
      {
        version: 1,
        models: { anthropic: 'a-model', openai: 'gpt-4o' },
        agentRouting: { planner: { provider: 'anthropic', model: 'x' } },
      },
      'OpenAI',
      'Use global default',
      '{\n  "version": 1,\n  "models": {\n    "anthropic": "a-model"\n  },\n  "agentRouting": {\n    "planner": {\n      "provider": "anthropic",\n      "model": "x"\n    }\n  }\n}\n',
      'Project model override cleared',
    ],
  ];
  it.each(saves)('%s', async (_name, before, provider, option, bytes, title) => {
    const host = fakeHost();
    workspaceAt(ROOT);
    project(before);
    render(<ProjectTab />);
    choose(provider, option);
    await waitFor(() => expect(toasts()).toHaveLength(1));
    expect(host.calls.map((c) => c.cmd)).toEqual(['create_dir_unscoped', 'write_file_atomic']);
    expect(host.calls[0].args).toEqual({ path: `${ROOT}/.velmar` });
    expect(host.files).toEqual({ [FILE]: bytes });
    expect(useProjectSettingsStore.getState().settings).toEqual(JSON.parse(bytes));
    expect(toasts()).toEqual([{ tone: 'ok', title, body: '.velmar/settings.json updated.', ttl_ms: 3000 }]);
    expect(screen.getByTestId('project-json').textContent).toBe(bytes.trimEnd());
  });

  it('the only override cleared leaves "Clear all overrides" disabled', async () => {
    fakeHost();
    workspaceAt(ROOT);
    project({ version: 1, models: { anthropic: 'claude-3-7-sonnet-20250219' } });
    render(<ProjectTab />);
    expect(clearAll()).toBeEnabled();
    choose('Anthropic', 'Use global default');
    await waitFor(() => expect(useProjectSettingsStore.getState().settings).toEqual({ version: 1 }));
    expect(clearAll()).toBeDisabled();
  });

  it('disables both selects and the clear button while saving', async () => {
    const gate = deferred();
    installFakeBridge((cmd) => (cmd === 'write_file_atomic' ? gate.promise : null));
    workspaceAt(ROOT);
    project({ version: 1, models: { openai: 'o3' } });
    render(<ProjectTab />);
    choose('Anthropic', 'Claude 4 Opus');
    await waitFor(() => expect(selectOf('Anthropic')).toBeDisabled());
    expect(selectOf('OpenAI')).toBeDisabled();
    expect(clearAll()).toBeDisabled();
    await act(async () => gate.resolve(null));
    expect(selectOf('Anthropic')).toBeEnabled();
    expect(clearAll()).toBeEnabled();
  });

  it('a failed write shows the reason and keeps the previous choice', async () => {
    const host = fakeHost('rename failed: Permission denied (os error 13)');
    workspaceAt(ROOT);
    const before: ProjectSettings = { version: 1, models: { openai: 'o3' } };
    project(before);
    render(<ProjectTab />);
    choose('OpenAI', 'GPT-4o');
    await waitFor(() => expect(toasts()).toHaveLength(1));
    expect(toasts()).toEqual([
      {
        tone: 'danger',
        title: "Couldn't save project setting",
        body: 'rename failed: Permission denied (os error 13)',
        ttl_ms: 6000,
      },
    ]);
    expect(host.files).toEqual({});
    expect(useProjectSettingsStore.getState().settings).toEqual(before);
    expect(selectOf('OpenAI')).toHaveTextContent('o3 (reasoning)');
    expect(selectOf('OpenAI')).toBeEnabled();
  });

  it('lists routing pins in file order and "Clear all overrides" resets the file', async () => {
    const host = fakeHost();
    workspaceAt(ROOT);
    project({
      version: 1,
      models: { anthropic: 'claude-opus-4-20250514' },
      agentRouting: {
        reviewer: { provider: 'openai', model: 'gpt-4o' },
        planner: { provider: 'anthropic', model: 'claude-3-5-haiku-20241022' },
      },
    });
    render(<ProjectTab />);
    expect(screen.getAllByTestId('project-pin').map((el) => el.textContent)).toEqual([
      'reviewer' + 'openai · gpt-4o',
      'planner' + 'anthropic · claude-3-5-haiku-20241022',
    ]);
    fireEvent.click(clearAll());
    await waitFor(() => expect(toasts()).toHaveLength(1));
    expect(host.files).toEqual({ [FILE]: '{\n  "version": 1\n}\n' });
    expect(toasts()).toEqual([
      {
        tone: 'ok',
        title: 'Project overrides cleared',
        body: '.velmar/settings.json reset to defaults.',
        ttl_ms: 3000,
      },
    ]);
    expect(screen.queryByTestId('project-pins')).toBeNull();
    expect(clearAll()).toBeDisabled();
  });

  it('a failed reset says so and keeps the overrides', async () => {
    fakeHost('no workspace open');
    workspaceAt(ROOT);
    project({ version: 1, models: { openai: 'o3' } });
    render(<ProjectTab />);
    fireEvent.click(clearAll());
    await waitFor(() => expect(toasts()).toHaveLength(1));
    expect(toasts()[0]).toMatchObject({
      tone: 'danger',
      title: "Couldn't clear project settings",
      body: 'no workspace open',
    });
    expect(useProjectSettingsStore.getState().settings).toEqual({ version: 1, models: { openai: 'o3' } });
    expect(clearAll()).toBeEnabled();
  });
});
