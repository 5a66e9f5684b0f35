import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import type { useToastStore as ToastStore } from '../ui/useToastStore';
import type { StoreLike, WorkspaceFeature } from '../workbench/features';

const ROOT = '/w/app';

// A keyring of one service, answering as the host does; `refuse` makes its writes fail.
function keyring(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  const index = [...items.keys()];
  const state = { refuse: null as string | null, files: new Map<string, string>() };
  installFakeBridge((cmd, args) => {
    const a = args ?? {};
    switch (cmd) {
      case 'plugin:app|identifier':
        return 'app.velmar.ide';
      case 'keychain_list':
        return index.map((account) => ({ account, has_value: items.has(account) }));
      case 'keychain_get':
        return items.get(String(a.account)) ?? null;
      case 'keychain_set':
        if (state.refuse) throw state.refuse;
        items.set(String(a.account), String(a.secret));
        return null;
      case 'keychain_index_add':
        if (!index.includes(String(a.account))) index.push(String(a.account));
        return null;
      case 'keychain_delete':
        items.delete(String(a.account));
        return null;
      case 'keychain_index_remove':
        index.splice(index.indexOf(String(a.account)), 1);
        return null;
      case 'path_exists':
        return state.files.has(String(a.path));
      case 'read_file':
        return state.files.get(String(a.path)) ?? '';
      case 'write_file_atomic':
        state.files.set(String(a.path), String(a.contents));
        return null;
      default:
        return null;
    }
  });
  return { items, state };
}

let toastStore: typeof ToastStore;
let root: string | null = null;
const workspace = (r: string | null) => {
  root = r;
};
afterEach(() => removeFakeBridge());

// The host wrappers see the bridge only when they load, so the tab loads after it is installed.
async function renderTab() {
  vi.resetModules();
  const [{ EnvVarsTab }, { featureStores }, toasts] = await Promise.all([
    import('./EnvVarsTab'),
    import('../workbench/features'),
    import('../ui/useToastStore'),
  ]);
  toastStore = toasts.useToastStore;
  const state = { root, openFolder: async () => null } as WorkspaceFeature;
  featureStores.workspace = { getState: () => state, subscribe: () => () => {} } as StoreLike<WorkspaceFeature>;
  return render(<EnvVarsTab />);
}

const add = () => screen.getByRole('button', { name: /^(Add|Saving…)$/ });
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const toasts = () => toastStore.getState().toasts.map(({ tone, title, body }) => ({ tone, title, body }));

describe('EnvVarsTab', () => {
  it('asks for a workspace first', async () => {
    workspace(null);
    keyring();
    await renderTab();
    expect(screen.getByText('Open a workspace first — env vars are stored per-project.')).toBeTruthy();
  });

  it('validates the name as it is typed and enables Add only for a new, valid name with a value', async () => {
    workspace(ROOT);
    keyring({ TOKEN: 'x' });
    await renderTab();
    await screen.findByText('TOKEN');
    for (const [name, value, warning, enabled] of [
      ['1ABC', 'v', 'Use letters, digits, and underscores only. Must start with a letter or underscore.', false],
      ['MY-KEY', 'v', 'Use letters, digits, and underscores only. Must start with a letter or underscore.', false],
      ['__velmar_index__', 'v', 'Reserved name. Pick something else.', false],
      ['TOKEN', 'v', '"TOKEN" already exists — edit it above instead.', false],
      ['_a1', '', null, false],
      ['_a1', 'v', null, true],
    ] as const) {
      type('Name', name);
      type('Value', value);
      if (warning) expect(screen.getByText(warning)).toBeTruthy();
      expect((add() as HTMLButtonElement).disabled).toBe(!enabled);
    }
  });

  it('adds, reveals, edits and removes a variable, and tells a refused write', async () => {
    workspace(ROOT);
    const ring = keyring();
    await renderTab();
    await screen.findByText('No env vars yet. Add one below.');
    type('Name', 'API_KEY');
    type('Value', 'abc');
    fireEvent.keyDown(screen.getByLabelText('Value'), { key: 'Enter' });
    await screen.findByText('API_KEY');
    expect(ring.items.get('API_KEY')).toBe('abc');
    expect(ring.state.files.get(`${ROOT}/.env.local`)).toContain('\nAPI_KEY=abc\n');
    expect(toasts()).toEqual([
      { tone: 'ok', title: 'Saved API_KEY', body: '.env.local materialized at workspace root (gitignored).' },
    ]);
    expect([
      (screen.getByLabelText('Name') as HTMLInputElement).value,
      (screen.getByLabelText('Value') as HTMLInputElement).value,
    ]).toEqual(['', '']);

    expect(screen.getByText('••••••••••••')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reveal' }));
    await screen.findByText('abc');
    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));
    expect(screen.getByText('••••••••••••')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    const field = await screen.findByLabelText('Value of API_KEY');
    fireEvent.change(field, { target: { value: 'changed' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(ring.items.get('API_KEY')).toBe('abc');
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(await screen.findByLabelText('Value of API_KEY'), { target: { value: 'new value' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(ring.items.get('API_KEY')).toBe('new value'));
    expect(ring.state.files.get(`${ROOT}/.env.local`)).toContain('\nAPI_KEY="new value"\n');

    ring.state.refuse = 'The keyring is locked';
    type('Name', 'OTHER');
    type('Value', 'x');
    await act(async () => fireEvent.click(add()));
    await waitFor(() =>
      expect(toasts().at(-1)).toEqual({ tone: 'warn', title: 'Could not save OTHER', body: 'The keyring is locked' }),
    );
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('');

    fireEvent.click(screen.getByRole('button', { name: 'Remove API_KEY' }));
    await screen.findByText('No env vars yet. Add one below.');
    expect(ring.state.files.get(`${ROOT}/.env.local`)).toBe(
      '# >>> velmar-managed env vars (do not edit between markers) >>>\n# <<< velmar-managed env vars <<<\n',
    );
  });

  it.each([
    ['hidden', 'Escape', '••••••••••••'],
    ['hidden', 'Cancel', '••••••••••••'],
    ['revealed', 'Cancel', 'abc'],
  ] as const)('Edit of a %s value, then %s, shows it as it was before', async (shown, how, expected) => {
    workspace(ROOT);
    keyring({ API_KEY: 'abc' });
    await renderTab();
    await screen.findByText('API_KEY');
    if (shown === 'revealed') {
      fireEvent.click(screen.getByRole('button', { name: 'Reveal' }));
      await screen.findByText('abc');
    }
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    const field = await screen.findByLabelText('Value of API_KEY');
    fireEvent.change(field, { target: { value: 'typed' } });
    if (how === 'Escape') fireEvent.keyDown(field, { key: 'Escape' });
    else fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByText(expected)).toBeTruthy();
    expect(screen.queryByText('typed')).toBeNull();
    if (expected !== 'abc') expect(screen.queryByText('abc')).toBeNull();
  });

  it('a refused save shows what the keyring holds, not the value typed', async () => {
    workspace(ROOT);
    const ring = keyring({ API_KEY: 'abc' });
    await renderTab();
    await screen.findByText('API_KEY');
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(await screen.findByLabelText('Value of API_KEY'), { target: { value: 'rejected' } });
    ring.state.refuse = 'The keyring is locked';
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    await waitFor(() =>
      expect(toasts().at(-1)).toEqual({ tone: 'warn', title: 'Could not save API_KEY', body: 'The keyring is locked' }),
    );
    expect(ring.items.get('API_KEY')).toBe('abc');
    await screen.findByText('abc');
    expect(screen.queryByText('rejected')).toBeNull();
  });

  it('drops the list of a folder that was left before it came back', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let lists = 0;
    installFakeBridge(async (cmd) => {
      if (cmd === 'plugin:app|identifier') return 'app.velmar.ide';
      if (cmd !== 'keychain_list') return null;
      // The first listing, the one for the folder opened first, answers last.
      if (++lists === 1) {
        await gate;
        return [{ account: 'FROM_A', has_value: true }];
      }
      return [{ account: 'FROM_B', has_value: true }];
    });
    vi.resetModules();
    const [{ EnvVarsTab }, { featureStores }] = await Promise.all([
      import('./EnvVarsTab'),
      import('../workbench/features'),
    ]);
    let state = { root: '/w/a', openFolder: async () => null } as WorkspaceFeature;
    const listeners = new Set<() => void>();
    featureStores.workspace = {
      getState: () => state,
      subscribe: (l: () => void) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    } as unknown as StoreLike<WorkspaceFeature>;
    render(<EnvVarsTab />);
    await waitFor(() => expect(lists).toBe(1));
    act(() => {
      state = { ...state, root: '/w/b' };
      listeners.forEach((l) => l());
    });
    await screen.findByText('FROM_B');
    await act(async () => {
      release();
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(screen.queryByText('FROM_A')).toBeNull();
    expect(screen.getByText('FROM_B')).toBeTruthy();
  });
});
