import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AnthropicProvider } from '../ai/anthropicProvider';
import { OpenAIProvider } from '../ai/openaiProvider';
import { providerRegistry } from '../ai/providerRegistry';
import { useSettingsStore } from '../settings/useSettingsStore';
import { useToastStore } from '../ui/useToastStore';
import { useEditorTabsStore, type EditorTab } from '../workspace/useEditorTabsStore';
import { ComposerDialog, STREAM_REDRAW_MS } from './ComposerDialog';
import { MAX_IMAGE_BYTES } from './pasteImages';
import { useComposerShortcut } from './useComposerShortcut';
import { useComposerStore, type ComposerResult, type ComposerScope } from './useComposerStore';

const store = () => useComposerStore.getState();
const toasts = () => useToastStore.getState().toasts.map(({ tone, title, body }) => ({ tone, title, body }));

const tab = (path: string, lines: number): EditorTab => {
  const content = Array.from({ length: lines }, (_, i) => `line ${i + 1}`).join('\n');
  return { path, name: path.slice(path.lastIndexOf('/') + 1), language: 'typescript', content, baseline: content };
};

function Harness() {
  useComposerShortcut();
  return (
    <>
      <div className="xterm">
        <textarea aria-label="terminal input" />
      </div>
      <div data-testid="editor" />
      <ComposerDialog />
    </>
  );
}

const press = (target: EventTarget, init: KeyboardEventInit) =>
  act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));

beforeEach(() => {
  store().close();
  useToastStore.setState({ toasts: [] });
  useEditorTabsStore.setState({ tabs: [], activePath: null, selection: null });
  useSettingsStore.setState({ agentNicknames: {} });
});
afterEach(() => vi.useRealTimers());

describe('the Composer shortcut', () => {
  it('with no open tab shows "Open a file first" and opens nothing', () => {
    render(<Harness />);
    press(window, { key: 'k', ctrlKey: true });
    expect(store().status).toBe('closed');
    expect(toasts()).toEqual([
      { tone: 'info', title: 'Open a file first', body: 'Composer needs a file or selection to plan against.' },
    ]);
  });

  it('opens on the selection of the active tab, taking the key before the code editor sees it', () => {
    useEditorTabsStore.setState({
      tabs: [tab('/w/src/a.ts', 20)],
      activePath: '/w/src/a.ts',
      selection: { path: '/w/src/a.ts', text: 'line 3\nline 4', startLine: 3, endLine: 4 },
    });
    render(<Harness />);
    const editor = screen.getByTestId('editor');
    const editorSaw = vi.fn();
    editor.addEventListener('keydown', editorSaw);
    press(editor, { key: 'K', metaKey: true });
    expect(editorSaw).not.toHaveBeenCalled();
    expect(store().scope).toEqual({
      kind: 'selection',
      path: '/w/src/a.ts',
      text: 'line 3\nline 4',
      startLine: 3,
      endLine: 4,
    });
    expect(screen.getByTestId('composer-scope').textContent).toBe('· a.ts : lines 3–4');
    expect(screen.getByTestId('composer-scope').firstElementChild!.getAttribute('title')).toBe('/w/src/a.ts');
    // The request field has the focus.
    expect(document.activeElement).toBe(screen.getByLabelText('Composer request'));
  });

  it('a selection of another file counts for nothing; a 501-line file warns and opens', () => {
    useEditorTabsStore.setState({
      tabs: [tab('/w/big.ts', 501)],
      activePath: '/w/big.ts',
      selection: { path: '/w/other.ts', text: 'x', startLine: 1, endLine: 1 },
    });
    render(<Harness />);
    press(window, { key: 'k', ctrlKey: true });
    expect(store().scope).toEqual({ kind: 'file', path: '/w/big.ts', lineCount: 501 });
    expect(toasts()).toEqual([
      {
        tone: 'info',
        title: 'Large file (501 lines)',
        body: 'Composer will plan against the whole file. Select a range to scope it down.',
      },
    ]);
    expect(screen.getByTestId('composer-scope').textContent).toBe('· big.ts (501 lines)');
  });

  it.each<[string, KeyboardEventInit, 'terminal' | 'window']>([
    ['Shift held', { key: 'k', ctrlKey: true, shiftKey: true }, 'window'],
    ['Alt held', { key: 'k', ctrlKey: true, altKey: true }, 'window'],
    ['no Control or Command', { key: 'k' }, 'window'],
    ['inside the terminal', { key: 'k', ctrlKey: true }, 'terminal'],
  ])('does nothing with %s, leaving the key to its default', (_, init, where) => {
    useEditorTabsStore.setState({ tabs: [tab('/w/a.ts', 3)], activePath: '/w/a.ts' });
    render(<Harness />);
    const target = where === 'terminal' ? screen.getByLabelText('terminal input') : window;
    const ev = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    act(() => void target.dispatchEvent(ev));
    expect(ev.defaultPrevented).toBe(false);
    expect(store().status).toBe('closed');
    expect(toasts()).toEqual([]);
  });

  it('does nothing while the Composer is open', () => {
    useEditorTabsStore.setState({ tabs: [tab('/w/a.ts', 3), tab('/w/b.ts', 3)], activePath: '/w/a.ts' });
    render(<Harness />);
    press(window, { key: 'k', ctrlKey: true });
    act(() => useEditorTabsStore.setState({ activePath: '/w/b.ts' }));
    press(window, { key: 'k', ctrlKey: true });
    expect(store().scope).toMatchObject({ path: '/w/a.ts' });
  });
});

const png = (name: string, size = 10) => new File([new Uint8Array(size)], name, { type: 'image/png' });
const item = (file: File) => ({ kind: 'file', type: file.type, getAsFile: () => file });
const paste = (field: HTMLElement, items: unknown[], text = '') => {
  const ev = new Event('paste', { bubbles: true, cancelable: true });
  Object.assign(ev, { clipboardData: { items, getData: (type: string) => (type === 'text/plain' ? text : '') } });
  act(() => void field.dispatchEvent(ev));
  return ev;
};
const openOn = (scope: ComposerScope = { kind: 'file', path: '/w/a.ts', lineCount: 3 }) => {
  render(<ComposerDialog />);
  act(() => store().open(scope));
};

describe('the input view', () => {
  it('five pasted images add four and show the limit toast once', async () => {
    openOn();
    const field = screen.getByLabelText('Composer request');
    const ev = paste(
      field,
      [1, 2, 3, 4, 5].map((n) => item(png(`shot${n}.png`))),
    );
    expect(ev.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(store().attachments).toHaveLength(4));
    expect(store().attachments.map((a) => a.name)).toEqual(['shot1.png', 'shot2.png', 'shot3.png', 'shot4.png']);
    expect(store().attachments[0]).toMatchObject({ mediaType: 'image/png', base64: 'AAAAAAAAAAAAAA==' });
    expect(store().attachments[0].id).toHaveLength(8);
    expect(toasts()).toEqual([
      { tone: 'warn', title: 'Image attachment limit reached (4)', body: 'Remove one before pasting more.' },
    ]);
    expect(screen.getAllByTestId('composer-attachment')).toHaveLength(4);
    // A fifth one later is refused too.
    paste(field, [item(png('late.png'))]);
    await act(async () => {});
    expect(store().attachments).toHaveLength(4);
    expect(toasts()).toHaveLength(2);
  });

  it('a 5 MB image gives "Image too large" with 5.0 and adds nothing; a non-image item is pasted as usual', async () => {
    openOn();
    const field = screen.getByLabelText('Composer request');
    paste(field, [item(new File([new Uint8Array(5 * 1024 * 1024)], '', { type: 'image/png' }))]);
    await act(async () => {});
    expect(store().attachments).toEqual([]);
    expect(toasts()).toEqual([
      {
        tone: 'warn',
        title: 'Image too large',
        body: 'pasted image is 5.0 MB — limit is 4 MB. Resize before pasting.',
      },
    ]);
    // Exactly at the limit is accepted; the size is set rather than filled, so the read stays quick.
    const edge = new File([new Uint8Array(3)], 'edge.png', { type: 'image/png' });
    Object.defineProperty(edge, 'size', { value: MAX_IMAGE_BYTES });
    const exact = paste(field, [item(edge)]);
    expect(exact.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(store().attachments).toHaveLength(1));
    const text = paste(field, [
      { kind: 'string', type: 'text/plain', getAsFile: () => null },
      item(new File(['x'], 'a.bmp', { type: 'image/bmp' })),
    ]);
    expect(text.defaultPrevented).toBe(false);
  });

  it('a paste whose event carries nothing, as WebKitGTK sends it, takes the images from the clipboard; a text paste never reads it', async () => {
    const read = vi.fn(async () => [
      { types: ['text/plain'], getType: async () => new Blob(['t']) },
      {
        types: ['text/html', 'image/png'],
        getType: async (t: string) => new Blob([new Uint8Array([1, 2, 3])], { type: t }),
      },
      { types: ['image/gif'], getType: async () => Promise.reject(new Error('unsupported')) },
    ]);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { read } });
    try {
      openOn();
      const field = screen.getByLabelText('Composer request');
      const textPaste = paste(field, [], 'hello');
      expect(textPaste.defaultPrevented).toBe(false);
      expect(read).not.toHaveBeenCalled();
      paste(field, []);
      await vi.waitFor(() => expect(store().attachments).toHaveLength(1));
      expect(store().attachments[0]).toMatchObject({ mediaType: 'image/png', base64: 'AQID' });
      expect(store().attachments[0].name).toBeUndefined();
      expect(toasts()).toEqual([]);
    } finally {
      delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });

  it('Run and fast mode stay disabled for a blank request and come alive with one image and no text', async () => {
    openOn();
    const runButton = () => screen.getByRole('button', { name: 'Run Ctrl+↩' });
    const fast = () => screen.getByRole('button', { name: 'Fast mode Shift+Enter' });
    act(() => store().setIntent('   '));
    expect([runButton().hasAttribute('disabled'), fast().hasAttribute('disabled')]).toEqual([true, true]);
    fireEvent.keyDown(screen.getByLabelText('Composer request'), { key: 'Enter', ctrlKey: true });
    expect(store().status).toBe('open');
    expect(screen.getByLabelText('Composer request').getAttribute('placeholder')).toBe(
      'What should the agent change? Paste an image to build from a screenshot. (Ctrl+↩ run · Shift+Enter fast mode)',
    );
    act(() => store().addAttachment({ id: 'abcdefgh', mediaType: 'image/png', base64: 'A'.repeat(4096) }));
    expect([runButton().hasAttribute('disabled'), fast().hasAttribute('disabled')]).toEqual([false, false]);
    expect(screen.getByLabelText('Composer request').getAttribute('placeholder')).toBe(
      'Describe what to do with the image(s) — or just Ctrl+↩ to "build this UI"',
    );
    expect(screen.getByTestId('composer-attachment').textContent).toContain('pasted image3 KB');
    fireEvent.click(screen.getByTitle('Remove image'));
    expect(store().attachments).toEqual([]);
  });

  it('the Models panel names each slot, and a per-run choice shows as this run until reverted', () => {
    providerRegistry.register(new AnthropicProvider()).register(new OpenAIProvider());
    useSettingsStore.setState({
      agentNicknames: { reviewer: 'Rita' },
      agentRouting: { qa: { provider: 'openai', model: 'gpt-4.1' } },
    });
    openOn();
    expect(screen.getByText('using your saved routing')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Models/ }));
    const rows = () => screen.getAllByTestId('model-override-row');
    const badge = (slot: string) => rows().find((r) => r.dataset.slot === slot)!.children[1];
    expect(rows().map((r) => r.dataset.slot)).toEqual(['planner', 'implementer', 'reviewer', 'security', 'qa']);
    expect(rows()[2].firstElementChild!.textContent).toBe('Rita');
    expect(rows()[2].firstElementChild!.getAttribute('title')).toBe('Reviewer (role)');
    expect([badge('planner').textContent, badge('qa').textContent]).toEqual(['default', 'saved']);
    act(() => store().setRuntimeOverride('planner', { provider: 'openai', model: 'o3' }));
    expect(badge('planner').textContent).toBe('this run');
    expect(screen.getByText('1 this run')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Revert to your saved routing'));
    expect(store().runtimeOverrides).toEqual({});
    expect(badge('planner').textContent).toBe('default');
  });
});

const result = (extra: Partial<ComposerResult> = {}): ComposerResult => ({
  plan: {
    id: 'p',
    goal: 'Make it blue',
    steps: [{ id: 's1', title: 't', detail: '', files: [] }],
    filesToTouch: [],
    assumptions: [],
    risks: [],
  },
  patch: {
    id: 'x',
    conversationId: 'composer_12345678',
    origin: 'openai',
    ops: [
      { kind: 'rename', from: 'old.ts', to: 'new.ts' },
      { kind: 'create', path: 'c.ts', content: 'a\nb' },
    ],
  },
  deletion: [],
  grounding: [],
  ...extra,
});

describe('the dialog', () => {
  it('a full-review result shows its guard panels, verdict rows, op rows and the blocking banner', () => {
    openOn();
    act(() =>
      store().setReady(
        result({
          deletion: [
            {
              path: 'a.ts',
              severity: 'warning',
              summary: 'Removes export b',
              detail: '',
              sampleDeletedLines: [],
              vanishedSymbols: [],
              stats: { beforeLines: 2, afterLines: 1, deletedLines: 1, deletedRatio: 0.5 },
            },
          ],
          regen: 'R'.repeat(400),
          review: { id: 'r', patchId: 'x', verdict: 'approved', comments: 'Fine by me.' },
          qa: {
            id: 'q',
            patchId: 'x',
            verdict: 'needs_tests',
            proposed_tests: [{ name: 'n', description: '', test_code: '', priority: 'recommended' }],
          },
        }),
      ),
    );
    const panels = screen.getAllByTestId('guard-panel');
    expect(panels.map((p) => [p.dataset.tone, p.firstElementChild!.textContent])).toEqual([
      ['warn', 'DEL guard1 deletion warning'],
      ['warn', 'REGEN guardImplementer rewrote more than necessary'],
    ]);
    expect(panels[1].querySelector('li')!.textContent).toBe('R'.repeat(300));
    expect(screen.getAllByTestId('verdict-row').map((r) => r.textContent)).toEqual([
      'Reviewer·approved·Fine by me.',
      'QA·needs tests·1 test proposed',
    ]);
    expect(screen.getByText('2 files changed')).toBeTruthy();
    const rows = screen.getAllByTestId('composer-op-row');
    expect(rows[0].textContent).toBe('▼renameold.ts → new.tsRename — no content diff.');
    expect(rows[1].textContent).toBe('▶newc.ts+2');
    const banner = screen.getByTestId('decision-banner');
    expect(banner.dataset.tier).toBe('block');
    expect(banner.textContent).toBe(
      "✗Don't apply yet — at least one agent blocked.· Deletion guard flagged 1 unjustified removal",
    );
  });

  it('Escape while applying does nothing; the backdrop and Escape close otherwise and abort the run', () => {
    openOn();
    act(() => store().beginApplying());
    press(window, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByTestId('composer-backdrop'));
    expect(store().status).toBe('applying');
    expect(screen.getByText('Applying changes and capturing checkpoint…')).toBeTruthy();
    expect(screen.getByTitle('Close (esc)').hasAttribute('disabled')).toBe(true);
    act(() => store().setError('x'));
    press(window, { key: 'Escape' });
    expect(store().status).toBe('closed');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Retry after an error goes back to the input view on the same scope, with nothing carried over', () => {
    const scope: ComposerScope = { kind: 'selection', path: '/w/a.ts', text: 'x', startLine: 2, endLine: 2 };
    openOn(scope);
    act(() => {
      store().setIntent('do it');
      store().setRuntimeOverride('qa', { provider: 'openai', model: 'o3' });
      store().setError('Planner failed: boom');
    });
    expect(screen.getByTestId('composer-error').textContent).toBe('Planner failed: boom');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(store()).toMatchObject({ status: 'open', scope, intent: '', runtimeOverrides: {}, attachments: [] });
    expect(screen.getByLabelText('Composer request')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close (esc)' }));
    expect(store().status).toBe('closed');
  });

  it('after applied it shows the closing state and closes 1,500 ms later', () => {
    vi.useFakeTimers();
    openOn();
    act(() => store().setApplied());
    expect(screen.getByText('Applied. Closing…')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1500));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('the progress view names the phase and shows the last 2,000 streamed characters', () => {
    vi.useFakeTimers();
    useSettingsStore.setState({ agentNicknames: { security: 'Sam' } });
    openOn();
    act(() => {
      store().beginPlanning(true);
      store().appendStreamingText('a'.repeat(10));
    });
    expect(screen.getByTestId('composer-progress').firstElementChild!.textContent).toBe('Planner planning the change…');
    // A burst of pieces is drawn once, when the redraw interval has passed.
    act(() => {
      for (let i = 0; i < 20; i++) store().appendStreamingText('b'.repeat(100));
    });
    expect(screen.getByTestId('composer-stream').textContent).toBe('a'.repeat(10));
    act(() => void vi.advanceTimersByTime(STREAM_REDRAW_MS));
    expect(screen.getByTestId('composer-stream').textContent).toBe('b'.repeat(2000));
    act(() => store().beginReviewing());
    expect(screen.getByTestId('composer-progress').firstElementChild!.textContent).toBe(
      'Reviewer · Sam · QA reviewing…',
    );
    act(() => void vi.advanceTimersByTime(STREAM_REDRAW_MS));
    expect(screen.queryByTestId('composer-stream')).toBeNull();
  });

  it('a ui_element scope shows the file, line, selector and the number of sites', () => {
    openOn({
      kind: 'ui_element',
      path: 'src/App.tsx',
      line: 12,
      col: 3,
      selector: 'li.item',
      tagName: 'li',
      outerHtml: '',
      matches: [
        { path: 'src/App.tsx', line: 12, col: 3, selector: 'li.item', tagName: 'li' },
        { path: 'src/App.tsx', line: 14, col: 3, selector: 'li.item', tagName: 'li' },
      ],
    });
    const label = screen.getByTestId('composer-scope').firstElementChild!;
    expect(label.textContent).toBe('· App.tsx:12 li.item×2');
    expect(label.getAttribute('title')).toBe('2 sites match li.item — propagating across all');
  });
});
