import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakePreviewHost } from './fakePreviewHost';

const host = fakePreviewHost();
vi.mock('../lib/hostCommands', () => ({
  insideHost: true,
  hostCommands: host.hostCommands,
  listenHostEvent: (n: string, h: never) => host.listenHostEvent(n, h),
}));

const { PreviewPanel, STILL_WAITING_MS } = await import('./PreviewPanel');
const { usePreviewStore } = await import('./usePreviewStore');
const { useUiEditorStore } = await import('../uiEditor/useUiEditorStore');
const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');

beforeEach(() => {
  usePreviewStore.setState({ id: null, url: null, logs: [], running: false });
  useUiEditorStore.setState({ on: false, selection: null });
  Object.assign(host.state, {
    detected: { name: 'vite', dev_command: 'npm run dev', port_hint: 5173 },
    detectError: null,
    startError: null,
    port: 4321,
    token: 'tok',
    failMode: false,
    calls: [],
    selection: null,
    files: {},
  });
  useWorkspaceStore.setState({ root: null });
  host.state.duringStart = () => {};
});
afterEach(() => vi.useRealTimers());

const frame = () => screen.queryByTitle('canvas') as HTMLIFrameElement | null;
const button = (name: string | RegExp) => screen.getByRole('button', { name });

describe('PreviewPanel', () => {
  it('starts the detected server and frames its URL with the activation parameters and token', async () => {
    host.state.duringStart = (id) => host.emit('preview:url', { id, url: 'http://localhost:5173/?a=1' });
    render(<PreviewPanel />);
    fireEvent.click(button('Start dev server'));
    await waitFor(() => expect(frame()).not.toBeNull());
    const src = new URL(frame()!.src);
    expect(Object.fromEntries(src.searchParams)).toEqual({
      a: '1',
      velmar: '1',
      velmar_port: '4321',
      velmar_token: 'tok',
    });
    expect(button('Edit UI')).toBeEnabled();
    expect(screen.getByTestId('preview-dot').title).toBe('dev server running');
    fireEvent.click(button('↗ Open in Browser'));
    await waitFor(() => expect(host.state.calls).toContainEqual(['shipOpenUrl', 'http://localhost:5173/?a=1']));
  });

  it('without a bridge port frames the bare URL and keeps Edit UI disabled', async () => {
    host.state.port = null;
    usePreviewStore.setState({ running: true, id: 'p1', url: 'http://localhost:5173/' });
    render(<PreviewPanel />);
    await waitFor(() => expect(frame()).not.toBeNull());
    expect(frame()!.src).toBe('http://localhost:5173/');
    expect(button('Edit UI')).toBeDisabled();
  });

  it('shows the no-framework box, keeps Start disabled for a blank command, and Cancel goes back', async () => {
    host.state.detected = null;
    render(<PreviewPanel />);
    fireEvent.click(button('Start dev server'));
    await screen.findByText("Couldn't auto-detect a dev framework");
    fireEvent.click(button('Enter dev command manually'));
    const input = screen.getByLabelText('Dev command (run from workspace root)');
    expect(input).toHaveValue('npm run dev');
    fireEvent.change(input, { target: { value: '   ' } });
    expect(button('Start')).toBeDisabled();
    fireEvent.change(input, { target: { value: 'pnpm dev --port 4000' } });
    fireEvent.click(button('Start'));
    await waitFor(() => expect(host.state.calls).toContainEqual(['previewStart', 'pnpm dev --port 4000', 'manual']));
  });

  it('Cancel in the manual entry returns to the start button', async () => {
    host.state.detected = null;
    render(<PreviewPanel />);
    fireEvent.click(button('Start dev server'));
    fireEvent.click(await screen.findByRole('button', { name: 'Enter dev command manually' }));
    fireEvent.click(button('Cancel'));
    expect(button('Start dev server')).toBeEnabled();
  });

  it('shows a start failure with the host text, and Try again clears it', async () => {
    host.state.startError = 'could not open a pseudo-terminal';
    render(<PreviewPanel />);
    fireEvent.click(button('Start dev server'));
    expect(await screen.findByText('could not open a pseudo-terminal')).toBeInTheDocument();
    expect(screen.getByText('Failed to start dev server')).toBeInTheDocument();
    fireEvent.click(button('Try again'));
    expect(button('Start dev server')).toBeInTheDocument();
  });

  it.each([
    [
      'a command-not-found complaint is not a failure',
      ['zsh: command not found: vitee'],
      'Waiting for dev server URL…',
    ],
    ['a line with the word error in any case is', ['ERROR: something broke'], 'Dev server hit an error'],
    ['EADDRINUSE is', ['Error: listen EADDRINUSE :::5173'], 'Dev server hit an error'],
  ])('waiting view: %s', (_n, logs, headline) => {
    usePreviewStore.setState({ running: true, id: 'p1', url: null, logs });
    render(<PreviewPanel />);
    expect(screen.getByText(headline)).toBeInTheDocument();
  });

  it('opens the log by itself after 15 s and shows only the last 200 lines', async () => {
    vi.useFakeTimers();
    const logs = Array.from({ length: 250 }, (_, i) => `l${i + 1}`);
    usePreviewStore.setState({ running: true, id: 'p1', url: null, logs });
    render(<PreviewPanel />);
    expect(screen.queryByTestId('preview-log')).toBeNull();
    expect(screen.getByText('Show dev server logs (250 lines)')).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(STILL_WAITING_MS));
    expect(screen.getByText('Still waiting for dev server URL…')).toBeInTheDocument();
    const text = screen.getByTestId('preview-log').textContent ?? '';
    expect(text.split('\n')).toEqual(logs.slice(-200));
  });

  it('Stop calls preview_stop, keeps the log and returns to the start button', async () => {
    usePreviewStore.setState({ running: true, id: 'p7', url: 'http://localhost:5173/', logs: ['ready'] });
    render(<PreviewPanel />);
    fireEvent.click(button('Stop'));
    await waitFor(() => expect(button('Start dev server')).toBeInTheDocument());
    expect(host.state.calls).toContainEqual(['previewStop', 'p7']);
    expect(usePreviewStore.getState().logs).toEqual(['ready']);
  });

  it('Edit UI whose host call fails stays off', async () => {
    host.state.failMode = true;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    usePreviewStore.setState({ running: true, id: 'p1', url: 'http://localhost:5173/' });
    render(<PreviewPanel />);
    await waitFor(() => expect(button('Edit UI')).toBeEnabled());
    fireEvent.click(button('Edit UI'));
    await waitFor(() => expect(warn).toHaveBeenCalledWith('[ui-editor] setUiEditorMode failed', 'bridge down'));
    expect(useUiEditorStore.getState().on).toBe(false);
    expect(button('Edit UI')).toHaveAttribute('aria-pressed', 'false');
  });

  it.each([
    [
      'nothing of the plugin',
      {},
      /velmar-canvas-vite is not among the dependencies in package\.json; the project has no vite\.config/,
    ],
    [
      'installed but not in vite.config',
      {
        '/p/package.json': '{"devDependencies":{"velmar-canvas-vite":"file:x"}}',
        '/p/vite.config.ts': 'export default {}',
      },
      /vite\.config does not use velmar-canvas-vite/,
    ],
  ])('Edit UI in a project with %s says what is missing and opens Enable Canvas instead', async (_, files, text) => {
    useWorkspaceStore.setState({ root: '/p' });
    host.state.files = files;
    usePreviewStore.setState({ running: true, id: 'p1', url: 'http://localhost:5173/' });
    render(<PreviewPanel />);
    await waitFor(() => expect(button('Edit UI')).toBeEnabled());
    fireEvent.click(button('Edit UI'));
    expect((await screen.findByTestId('edit-ui-missing')).textContent).toMatch(text);
    expect(screen.getByTestId('enable-canvas')).toBeInTheDocument();
    expect(await screen.findByTestId('enable-canvas-local')).toHaveTextContent('local to this machine');
    expect(useUiEditorStore.getState().on).toBe(false);
    expect(host.state.calls.some(([c]) => c === 'setUiEditorMode')).toBe(false);
  });

  it('Edit UI in a project with the plugin in place turns the mode on', async () => {
    useWorkspaceStore.setState({ root: '/p' });
    host.state.files = {
      '/p/package.json': '{"devDependencies":{"velmar-canvas-vite":"file:x"}}',
      '/p/vite.config.js': "import velmarCanvas from 'velmar-canvas-vite';",
    };
    usePreviewStore.setState({ running: true, id: 'p1', url: 'http://localhost:5173/' });
    render(<PreviewPanel />);
    await waitFor(() => expect(button('Edit UI')).toBeEnabled());
    fireEvent.click(button('Edit UI'));
    await waitFor(() => expect(useUiEditorStore.getState().on).toBe(true));
    expect(screen.queryByTestId('edit-ui-missing')).toBeNull();
  });

  it('a pick opens the dialog and clears the host; closing turns the mode off', async () => {
    usePreviewStore.setState({ running: true, id: 'p1', url: 'http://localhost:5173/' });
    render(<PreviewPanel />);
    await waitFor(() => expect(button('Edit UI')).toBeEnabled());
    fireEvent.click(button('Edit UI'));
    await waitFor(() => expect(useUiEditorStore.getState().on).toBe(true));
    host.state.selection = {
      tag_name: 'button',
      selector: '#go',
      source: { fileName: '/p/src/App.tsx', lineNumber: 3, columnNumber: 7 },
      computed_styles: {},
      outer_html: '<button id="go"><img src=x onerror=alert(1)>Go</button>',
    };
    act(() => host.emit('ui_editor:select', {}));
    await screen.findByRole('dialog', { name: 'Edit UI' });
    expect(host.state.calls).toContainEqual(['uiEditorClear']);
    // Markup from the page is shown as text, never parsed.
    expect(screen.getByTestId('ui-editor-html').textContent).toContain('<img src=x onerror=alert(1)>');
    expect(document.querySelector('[role="dialog"] img[src="x"]')).toBeNull();
    fireEvent.click(button('Cancel'));
    await waitFor(() => expect(useUiEditorStore.getState().on).toBe(false));
    expect(host.state.calls.filter(([c]) => c === 'setUiEditorMode')).toEqual([
      ['setUiEditorMode', true],
      ['setUiEditorMode', false],
    ]);
  });

  it('unmounting turns the host mode off', async () => {
    const view = render(<PreviewPanel />);
    view.unmount();
    expect(host.state.calls).toContainEqual(['setUiEditorMode', false]);
  });

  it('Enable Canvas shows the plugin path, the quoted install command and the config lines', async () => {
    render(<PreviewPanel />);
    fireEvent.click(button('Enable Canvas'));
    const panel = await screen.findByTestId('enable-canvas');
    await waitFor(() => expect(panel.textContent).toContain("npm install -D '/opt/velmar/res/velmar-canvas-vite'"));
    expect(panel.textContent).toContain("import velmarCanvas from 'velmar-canvas-vite';");
    expect(screen.getAllByRole('button', { name: 'Copy' }).length).toBe(4);
  });
});

describe('installCommand', async () => {
  const { installCommand } = await import('./EnableCanvasPanel');
  it.each([
    ['/opt/velmar/velmar-canvas-vite', "npm install -D '/opt/velmar/velmar-canvas-vite'"],
    ["/home/o'neil/app/velmar-canvas-vite", "npm install -D '/home/o'\\''neil/app/velmar-canvas-vite'"],
    ['/tmp/a b/$(x)', "npm install -D '/tmp/a b/$(x)'"],
  ])('%s', (path, command) => {
    expect(installCommand(path)).toBe(command);
  });
});
