import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandOutput, DeployResult, GhOwner, ShipStatus } from '../lib/hostCommands';

const host = vi.hoisted(() => ({
  shipStatus: vi.fn(),
  shipCommitPush: vi.fn(),
  shipCreateGithubRepo: vi.fn(),
  shipListGhOwners: vi.fn(),
  shipDeployVercel: vi.fn(),
  shipOpenUrl: vi.fn(),
  ptyWrite: vi.fn(),
}));
vi.mock('../lib/hostCommands', () => ({
  insideHost: true,
  hostCommands: {
    shipStatus: () => host.shipStatus(),
    shipCommitPush: (m: string) => host.shipCommitPush(m),
    shipCreateGithubRepo: (n: string, p: boolean, o: string | null) => host.shipCreateGithubRepo(n, p, o),
    shipListGhOwners: () => host.shipListGhOwners(),
    shipDeployVercel: (p: boolean) => host.shipDeployVercel(p),
    shipOpenUrl: (u: string) => host.shipOpenUrl(u),
    ptyWrite: (id: string, data: string) => host.ptyWrite(id, data),
  },
}));
const dialog = vi.hoisted(() => ({ message: vi.fn(async () => {}) }));
vi.mock('../shell/dialog', () => dialog);

const { ShipView } = await import('./ShipView');
const { useShipStore } = await import('./useShipStore');
const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
const { useChatStore } = await import('../chat/useChatStore');
const { useTerminalStore } = await import('../terminal/useTerminalStore');
const { useBottomPanelStore } = await import('../workbench/useBottomPanelStore');

const ROOT = '/home/me/My-App';

const baseStatus: ShipStatus = {
  is_git_repo: true,
  branch: 'main',
  remote_url: 'git@github.com:acme/app.git',
  dirty_files: 2,
  gh_installed: true,
  gh_authed: true,
  vercel_installed: true,
  detected_framework: 'vite',
};

const out = (ok: boolean, extra: Partial<CommandOutput> = {}): CommandOutput => ({
  stdout: ok ? 'done' : '',
  stderr: ok ? '' : 'fatal: rejected',
  exit_code: ok ? 0 : 1,
  ok,
  ...extra,
});

function show(status: Partial<ShipStatus> | null, opts: { root?: string | null } = {}) {
  useWorkspaceStore.setState({ root: opts.root === undefined ? ROOT : opts.root });
  useShipStore.setState({ status: status && { ...baseStatus, ...status }, loading: false, error: null });
  host.shipStatus.mockResolvedValue(status && { ...baseStatus, ...status });
  const view = render(<ShipView />);
  // Shown with a folder open, the view reads the status of now once; the tests count from here.
  expect(host.shipStatus).toHaveBeenCalledTimes(useWorkspaceStore.getState().root ? 1 : 0);
  host.shipStatus.mockClear();
  return view;
}

const user = (content: string) => ({ id: content, role: 'user' as const, content });
const history = () => screen.queryAllByTestId('ship-history-item').map((i) => i.textContent);
const messageBox = () => screen.getByLabelText('commit message') as HTMLTextAreaElement;

beforeEach(() => {
  for (const f of Object.values(host)) f.mockReset();
  dialog.message.mockClear();
  host.ptyWrite.mockResolvedValue(null);
  useShipStore.setState({ status: null, loading: false, error: null, selectedProvider: null });
  useChatStore.setState({ messages: [] });
  useTerminalStore.setState({ activePtyId: 'pty-1', pendingCommand: null });
  useBottomPanelStore.setState({ bottomTab: 'canvas' });
});
afterEach(() => vi.useRealTimers());

describe('ShipView layout', () => {
  it('without a folder shows the header and one line only', () => {
    show(baseStatus, { root: null });
    expect(screen.getByTestId('ship-view')).toHaveTextContent(/^Open a folder to publish or deploy\.$/);
    expect(screen.getByRole('button', { name: 'Reload' })).toBeInTheDocument();
    expect(screen.queryByTestId('ship-repo')).toBeNull();
  });

  it('while the first status loads shows three placeholder boxes', () => {
    show(null);
    act(() => useShipStore.setState({ loading: true }));
    expect(screen.getAllByRole('region').map((r) => r.getAttribute('aria-label'))).toEqual(['Repo', 'Deploy', 'Tools']);
  });

  it('Reload reads the status again', async () => {
    show(baseStatus);
    host.shipStatus.mockResolvedValueOnce({ ...baseStatus, branch: 'feature/x' });
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(await screen.findByText('feature/x')).toBeInTheDocument();
  });

  it.each([
    [{ dirty_files: 0 }, 'clean', true],
    [{ dirty_files: 1 }, '1 file pending', false],
    [{ dirty_files: 3 }, '3 files pending', false],
  ])('changes row and Commit & Push for %o', (status, text, disabled) => {
    show(status);
    expect(screen.getByTestId('ship-row-changes')).toHaveTextContent(text);
    expect(screen.getByRole('button', { name: 'Commit & Push' })).toHaveProperty('disabled', disabled);
    expect(screen.queryByText('Nothing to commit — workspace is clean.') !== null).toBe(disabled);
  });

  it('shows a remote with credentials without them, anywhere in the view', () => {
    show({ remote_url: 'https://octo:ghp_SECRET123@github.com/acme/app.git' });
    expect(screen.getByTestId('ship-row-remote')).toHaveTextContent('https://github.com/acme/app.git');
    expect(screen.getByTestId('ship-view').innerHTML).not.toContain('ghp_SECRET123');
  });

  it.each([
    [{ branch: null, remote_url: null }, '—', 'none'],
    [{ detected_framework: null }, 'main', 'git@github.com:acme/app.git'],
  ])('rows of %o', (status, branch, remote) => {
    show(status);
    expect(screen.getByTestId('ship-row-branch')).toHaveTextContent(branch);
    expect(screen.getByTestId('ship-row-remote')).toHaveTextContent(remote);
  });

  it('a folder that is no repository says how to make one', () => {
    show({ is_git_repo: false, branch: null, remote_url: null });
    expect(screen.getByTestId('ship-repo')).toHaveTextContent(
      'Not a git repository.Run git init in the workspace, then come back.',
    );
    expect(within(screen.getByTestId('ship-repo')).queryByRole('button')).toBeNull();
  });
});

describe('commit and push', () => {
  it('prefills from the newest /plan, commits it, and the emptied box takes it again', async () => {
    useChatStore.setState({ messages: [user('/plan old idea'), user('/plan add dark mode'), user('thanks')] });
    show(baseStatus);
    expect(messageBox().value).toBe('add dark mode');
    let finish!: (o: CommandOutput) => void;
    host.shipCommitPush.mockReturnValueOnce(new Promise((r) => (finish = r)));
    fireEvent.change(messageBox(), { target: { value: 'add dark mode\n\nwith a toggle' } });
    fireEvent.click(screen.getByRole('button', { name: 'Commit & Push' }));
    expect(host.shipCommitPush).toHaveBeenCalledWith('add dark mode\n\nwith a toggle');
    expect(screen.getByRole('button', { name: 'Committing & pushing…' })).toBeDisabled();

    host.shipStatus.mockResolvedValueOnce({ ...baseStatus, dirty_files: 0 });
    await act(async () => finish(out(true, { stdout: 'main 1a2b3c', stderr: 'To github.com:acme/app.git' })));
    expect(history()).toEqual(['Committed and pushed▸']);
    await waitFor(() => expect(screen.getByTestId('ship-row-changes')).toHaveTextContent('clean'));
    expect(messageBox().value).toBe('add dark mode');
    fireEvent.click(screen.getByText('Committed and pushed'));
    expect(screen.getByText(/main 1a2b3c/).textContent).toBe('main 1a2b3c\n\nTo github.com:acme/app.git\n\nexit 0');
  });

  it('Ctrl+Enter in the box commits', async () => {
    show(baseStatus);
    host.shipCommitPush.mockResolvedValueOnce(out(true));
    fireEvent.change(messageBox(), { target: { value: 'fix typo' } });
    fireEvent.keyDown(messageBox(), { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(history()).toEqual(['Committed and pushed▸']));
    expect(host.shipCommitPush).toHaveBeenCalledWith('fix typo');
    expect(messageBox().value).toBe('');
  });

  it('a blank message shows the native warning and calls nothing', async () => {
    show(baseStatus);
    fireEvent.change(messageBox(), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Commit & Push' }));
    await waitFor(() =>
      expect(dialog.message).toHaveBeenCalledWith('Enter a commit message first.', { title: 'Ship', kind: 'warning' }),
    );
    expect(host.shipCommitPush).not.toHaveBeenCalled();
    expect(host.shipStatus).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Commit & Push' })).toBeEnabled();
  });

  it.each([
    ['a failing tool', () => Promise.resolve(out(false)), 'Commit/push failed▸', 'fatal: rejected\n\nexit 1'],
    ['a failing call', () => Promise.reject('no workspace open'), 'Commit/push errored▸', 'no workspace open'],
  ])('%s is recorded, the message kept', async (_name, answer, item, body) => {
    show(baseStatus);
    host.shipCommitPush.mockImplementationOnce(answer);
    fireEvent.change(messageBox(), { target: { value: 'wip' } });
    fireEvent.click(screen.getByRole('button', { name: 'Commit & Push' }));
    await waitFor(() => expect(history()).toEqual([item]));
    fireEvent.click(screen.getByRole('button', { name: /Commit\/push/ }));
    expect(screen.getByText((_, el) => el?.tagName === 'PRE' && el.textContent === body)).toBeInTheDocument();
    expect(messageBox().value).toBe('wip');
    expect(host.shipStatus).toHaveBeenCalledTimes(1);
  });
});

describe('creating the GitHub repository', () => {
  it.each([
    [{ gh_installed: false, gh_authed: false }, 'Install gh CLI', 'sudo apt install gh'],
    [{ gh_authed: false }, 'Sign in to GitHub', 'gh auth login --hostname github.com --git-protocol https --web'],
  ])('without a remote and %o offers %s', (status, label, command) => {
    show({ ...status, remote_url: null });
    const button = within(screen.getByTestId('ship-repo')).getByRole('button', { name: label });
    expect(button).toHaveAttribute('title', command);
    fireEvent.click(button);
    expect(useBottomPanelStore.getState().bottomTab).toBe('terminal');
    expect(host.ptyWrite).toHaveBeenCalledWith('pty-1', `${command}\r`);
  });

  it('loads the owners, creates a public repository under an org and closes the form', async () => {
    const owners: GhOwner[] = [
      { login: 'octo', kind: 'user' },
      { login: 'acme', kind: 'org' },
      { login: 'widgets', kind: 'org' },
    ];
    let listed!: (o: GhOwner[]) => void;
    host.shipListGhOwners.mockReturnValueOnce(new Promise((r) => (listed = r)));
    show({ remote_url: null });
    fireEvent.click(screen.getByRole('button', { name: 'Create GitHub repo' }));
    expect(screen.getByLabelText('owner')).toHaveValue('loading accounts…');
    expect(screen.getByLabelText('repo name')).toHaveValue('my-app');
    expect(screen.getByRole('checkbox', { name: 'Private' })).toBeChecked();
    await act(async () => listed(owners));

    const picker = screen.getByTitle('owner');
    expect(picker).toHaveTextContent('octo (personal)');
    fireEvent.click(picker);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'octo  (personal)',
      'acme  (org)',
      'widgets  (org)',
    ]);
    fireEvent.click(screen.getByRole('option', { name: /^acme/ }));
    fireEvent.change(screen.getByLabelText('repo name'), { target: { value: ' shop ' } });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Private' }));

    host.shipCreateGithubRepo.mockResolvedValueOnce(out(true, { stdout: 'https://github.com/acme/shop' }));
    host.shipStatus.mockResolvedValueOnce({ ...baseStatus, remote_url: 'https://github.com/acme/shop.git' });
    fireEvent.click(screen.getByRole('button', { name: 'Create & Push' }));
    expect(host.shipCreateGithubRepo).toHaveBeenCalledWith('shop', false, 'acme');
    await waitFor(() => expect(history()).toEqual(['Created public repo: acme/ shop ▸']));
    await waitFor(() =>
      expect(screen.getByTestId('ship-row-remote')).toHaveTextContent('https://github.com/acme/shop.git'),
    );
    expect(screen.queryByTestId('ship-create-form')).toBeNull();
    expect(host.shipListGhOwners).toHaveBeenCalledTimes(1);
  });

  it.each([
    [[], '(default account)', null],
    [[{ login: 'octo', kind: 'user' }], 'octo', 'octo'],
  ])('with owners %j the owner box reads %s', async (owners, shown, sent) => {
    host.shipListGhOwners.mockResolvedValueOnce(owners);
    show({ remote_url: null });
    fireEvent.click(screen.getByRole('button', { name: 'Create GitHub repo' }));
    await waitFor(() => expect(screen.getByLabelText('owner')).toHaveValue(shown));
    host.shipCreateGithubRepo.mockResolvedValueOnce(out(false, { stderr: 'HTTP 422: name already exists' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create & Push' }));
    await waitFor(() => expect(history()).toEqual(['Repo creation failed▸']));
    expect(host.shipCreateGithubRepo).toHaveBeenCalledWith('my-app', true, sent);
    // A failure keeps the form open for another try.
    expect(screen.getByTestId('ship-create-form')).toBeInTheDocument();
  });

  it('a blank name disables Create & Push; Cancel closes the form and the owners stay loaded', async () => {
    host.shipListGhOwners.mockResolvedValueOnce([]);
    show({ remote_url: null });
    fireEvent.click(screen.getByRole('button', { name: 'Create GitHub repo' }));
    await waitFor(() => expect(screen.getByLabelText('owner')).toHaveValue('(default account)'));
    fireEvent.change(screen.getByLabelText('repo name'), { target: { value: '  ' } });
    expect(screen.getByRole('button', { name: 'Create & Push' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByTestId('ship-create-form')).toBeNull();
    host.shipListGhOwners.mockResolvedValueOnce([{ login: 'octo', kind: 'user' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Create GitHub repo' }));
    // An empty list is asked for again.
    await waitFor(() => expect(screen.getByLabelText('owner')).toHaveValue('octo'));
    expect(host.shipListGhOwners).toHaveBeenCalledTimes(2);
  });

  it('a failing call is recorded as errored', async () => {
    host.shipListGhOwners.mockRejectedValueOnce('gh: not found');
    show({ remote_url: null });
    fireEvent.click(screen.getByRole('button', { name: 'Create GitHub repo' }));
    await waitFor(() => expect(screen.getByLabelText('owner')).toHaveValue('(default account)'));
    host.shipCreateGithubRepo.mockRejectedValueOnce('invalid repo name: my app');
    fireEvent.click(screen.getByRole('button', { name: 'Create & Push' }));
    await waitFor(() => expect(history()).toEqual(['Repo creation errored▸']));
  });
});

describe('deploy', () => {
  const connect = () => screen.getByRole('button', { name: /^Connect to / });

  it.each([
    ['git@github.com:acme/app.git', 'vercel', 'https://vercel.com/new/import?s=https%3A%2F%2Fgithub.com%2Facme%2Fapp'],
    [
      'https://octo:ghp_SECRET@github.com/acme/app.git',
      'netlify',
      'https://app.netlify.com/start/deploy?repository=https%3A%2F%2Fgithub.com%2Facme%2Fapp',
    ],
    ['https://github.com/acme/app', 'railway', 'https://railway.com/new/github'],
  ])('Connect for %s with %s opens %s', async (remote, provider, url) => {
    host.shipOpenUrl.mockResolvedValueOnce(null);
    useShipStore.setState({ selectedProvider: provider as 'vercel' });
    show({ remote_url: remote });
    fireEvent.click(connect());
    await waitFor(() => expect(history()).toHaveLength(1));
    expect(host.shipOpenUrl).toHaveBeenCalledWith(url);
    expect(host.shipOpenUrl.mock.calls[0][0]).not.toContain('SECRET');
    const item = screen.getByTestId('ship-history-item');
    expect(within(item).getByRole('link')).toHaveTextContent(url);
  });

  it('starts on the recommended provider and Railway explains the missing import link', () => {
    show(baseStatus);
    expect(useShipStore.getState().selectedProvider).toBe('vercel');
    expect(connect()).toHaveTextContent('Connect to Vercel →');
    fireEvent.click(screen.getByTitle('Deploy provider'));
    expect(screen.getByRole('option', { name: /Vercel/ })).toHaveTextContent('recommended');
    fireEvent.click(screen.getByRole('option', { name: /Railway/ }));
    expect(useShipStore.getState().selectedProvider).toBe('railway');
    expect(screen.getByTestId('ship-deploy')).toHaveTextContent(
      "Railway doesn't have a one-click import URL — we'll open the new-project page and you'll pick the repo from a list.",
    );
    expect(connect()).toHaveTextContent('Connect to Railway →');
  });

  it('an ssh:// remote cannot be used and nothing is opened', async () => {
    show({ remote_url: 'ssh://git:hunter2@github.com/acme/app.git' });
    fireEvent.click(connect());
    await waitFor(() => expect(history()).toEqual(['Failed to open Vercel▸']));
    fireEvent.click(screen.getByRole('button', { name: /Failed to open Vercel/ }));
    expect(screen.getByText(/Cannot parse/).textContent).toBe(
      "Cannot parse remote URL: ssh://git@github.com/acme/app.git\n\nVercel's import flow needs an HTTPS GitHub URL.",
    );
    expect(host.shipOpenUrl).not.toHaveBeenCalled();
  });

  it('an opener that fails is recorded with the address', async () => {
    host.shipOpenUrl.mockRejectedValueOnce('failed to launch `open`: No such file or directory');
    show(baseStatus);
    fireEvent.click(connect());
    await waitFor(() => expect(history()).toEqual(['Failed to open Vercel▸']));
    fireEvent.click(screen.getByRole('button', { name: /Failed to open Vercel/ }));
    expect(screen.getByText(/failed to launch/).textContent).toBe(
      'Failed to open https://vercel.com/new/import?s=https%3A%2F%2Fgithub.com%2Facme%2Fapp\n\nfailed to launch `open`: No such file or directory',
    );
  });

  it('without a remote asks to push to GitHub first', () => {
    show({ remote_url: null });
    expect(screen.getByTestId('ship-deploy')).toHaveTextContent(
      'Push this folder to GitHub first (use the Repo section above), then come back to connect a deploy provider.',
    );
    expect(screen.queryByRole('button', { name: /^Connect to / })).toBeNull();
  });

  const deployResult = (exit_code: number | null, url: string | null): DeployResult => ({
    stdout: url ? `Production: ${url}` : 'Error: no project',
    stderr: '',
    exit_code,
    ok: exit_code === 0,
    url,
  });

  it.each([
    ['Deploy to Production', true, deployResult(0, 'https://app.vercel.app'), 'Deployed to production'],
    ['Deploy preview', false, deployResult(0, 'https://app-git.vercel.app'), 'Deployed preview'],
    ['Deploy preview', false, deployResult(1, null), 'Vercel deploy failed (exit 1)'],
    ['Deploy preview', false, deployResult(null, null), 'Vercel deploy failed (exit ?)'],
  ])('%s answered %j records %s', async (button, production, result, title) => {
    let finish!: (r: DeployResult) => void;
    host.shipDeployVercel.mockReturnValueOnce(new Promise((r) => (finish = r)));
    show(baseStatus);
    fireEvent.click(screen.getByText('Advanced: deploy from local CLI'));
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(host.shipDeployVercel).toHaveBeenCalledWith(production);
    expect(screen.getByRole('button', { name: production ? 'Deploying…' : 'Deploying preview…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: production ? 'Deploy preview' : 'Deploy to Production' })).toBeDisabled();
    await act(async () => finish(result));
    expect(history()).toEqual([`${title}${result.url ?? ''}▸`]);
    expect(screen.getByRole('button', { name: 'Deploy preview' })).toBeEnabled();
    // A deploy does not read the status again.
    expect(host.shipStatus).not.toHaveBeenCalled();
  });

  it('a history link opens through the host and does not toggle the item', async () => {
    host.shipDeployVercel.mockResolvedValueOnce(deployResult(0, 'https://app.vercel.app'));
    host.shipOpenUrl.mockResolvedValueOnce(null);
    show(baseStatus);
    fireEvent.click(screen.getByText('Advanced: deploy from local CLI'));
    fireEvent.click(screen.getByRole('button', { name: 'Deploy to Production' }));
    const link = await screen.findByRole('link', { name: 'https://app.vercel.app' });
    fireEvent.click(link);
    expect(host.shipOpenUrl).toHaveBeenCalledWith('https://app.vercel.app');
    expect(screen.queryByText(/exit 0/)).toBeNull();
    fireEvent.click(screen.getByText('Deployed to production'));
    expect(screen.getByText(/exit 0/)).toBeInTheDocument();
  });

  it('without the Vercel client offers the installs with their hint', () => {
    show({ vercel_installed: false });
    const block = screen.getByTestId('ship-local-deploy');
    expect(block).toHaveTextContent('Local CLI deploys go through Vercel. Install the CLI to enable.');
    expect(block).toHaveTextContent(
      'Try Install first. If you get an EACCES error, click Install (sudo) and type your password.',
    );
    fireEvent.click(within(block).getByRole('button', { name: 'Install (sudo)' }));
    expect(host.ptyWrite).toHaveBeenCalledWith('pty-1', 'sudo npm install -g vercel\r');
    expect(useBottomPanelStore.getState().bottomTab).toBe('terminal');
  });
});

describe('tools', () => {
  it.each([
    [
      { gh_installed: false, gh_authed: false },
      'gh',
      'bg-ink-2',
      'not installed',
      [['Install', 'sudo apt install gh']],
    ],
    [
      { gh_authed: false },
      'gh',
      'bg-warn',
      'not authed',
      [['Login', 'gh auth login --hostname github.com --git-protocol https --web']],
    ],
    [{}, 'gh', 'bg-ok', 'authed', []],
    [
      { vercel_installed: false },
      'vercel',
      'bg-ink-2',
      'not installed',
      [
        ['Install', 'npm install -g vercel'],
        ['sudo', 'sudo npm install -g vercel'],
      ],
    ],
    [{}, 'vercel', 'bg-ok', 'ready', []],
  ])('%o: %s row', (status, tool, dot, text, actions) => {
    show(status);
    const row = screen.getByTestId(`ship-tool-${tool}`);
    expect(row.firstElementChild).toHaveClass(dot);
    expect(row).toHaveTextContent(`${tool}${text}`);
    expect(
      within(row)
        .queryAllByRole('button')
        .map((b) => [b.textContent, b.getAttribute('title')]),
    ).toEqual(actions);
  });

  it('Install switches to the terminal, types the command there and reads the status 4 s later', async () => {
    vi.useFakeTimers();
    show({ vercel_installed: false });
    fireEvent.click(within(screen.getByTestId('ship-tool-vercel')).getByRole('button', { name: 'Install' }));
    expect(useBottomPanelStore.getState().bottomTab).toBe('terminal');
    expect(host.ptyWrite).toHaveBeenCalledWith('pty-1', 'npm install -g vercel\r');
    await act(async () => vi.advanceTimersByTime(3999));
    expect(host.shipStatus).not.toHaveBeenCalled();
    host.shipStatus.mockResolvedValueOnce({ ...baseStatus, vercel_installed: true });
    await act(async () => vi.advanceTimersByTime(1));
    expect(host.shipStatus).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('ship-tool-vercel')).toHaveTextContent('vercelready');
  });

  it('without a live terminal keeps the command for the next one', () => {
    useTerminalStore.setState({ activePtyId: null });
    show({ gh_installed: false, gh_authed: false });
    fireEvent.click(within(screen.getByTestId('ship-tool-gh')).getByRole('button', { name: 'Install' }));
    expect(useTerminalStore.getState().pendingCommand).toBe('sudo apt install gh');
    expect(host.ptyWrite).not.toHaveBeenCalled();
  });
});

describe('history', () => {
  it('records each new status error once, and clear empties and hides it', () => {
    show(baseStatus);
    act(() => useShipStore.setState({ error: 'no workspace open' }));
    act(() => useShipStore.setState({ error: 'no workspace open' }));
    expect(history()).toEqual(['Failed to read ship status▸']);
    act(() => useShipStore.setState({ error: null }));
    act(() => useShipStore.setState({ error: 'no workspace open' }));
    expect(history()).toEqual(['Failed to read ship status▸', 'Failed to read ship status▸']);
    fireEvent.click(screen.getByTitle('Clear log'));
    expect(screen.queryByTestId('ship-history')).toBeNull();
  });

  it('keeps the newest 20 entries', async () => {
    host.shipOpenUrl.mockResolvedValue(null);
    show(baseStatus);
    for (let i = 0; i < 21; i++) {
      fireEvent.click(screen.getByRole('button', { name: /^Connect to / }));
      await waitFor(() => expect(host.shipOpenUrl).toHaveBeenCalledTimes(i + 1));
    }
    await waitFor(() => expect(history()).toHaveLength(20));
  });
});
