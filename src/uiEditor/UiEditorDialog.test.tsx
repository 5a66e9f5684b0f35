import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useComposerStore } from '../composer/useComposerStore';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { UiEditorDialog } from './UiEditorDialog';
import type { UiPick } from './uiEditorModel';

const src = (fileName: string, lineNumber: number, columnNumber = 9) => ({ fileName, lineNumber, columnNumber });

const pick = (over: Partial<UiPick> = {}): UiPick => ({
  tag_name: 'button',
  selector: 'button.cta',
  source: src('/home/u/app/src/App.tsx', 14),
  computed_styles: {
    padding: '0.5rem',
    margin: '-4px',
    'font-size': '96px',
    'font-weight': '550',
    color: 'rgba(0, 0, 0, 0)',
    'background-color': '#ABC',
    'border-radius': '2px',
  },
  outer_html: '<button class="cta">Buy</button>',
  thumbnail_data_url: null,
  matches: [],
  ...over,
});

const twoSites = (): Partial<UiPick> => ({
  matches: [
    { tag_name: 'button', selector: 'button.cta', source: src('/home/u/app/src/App.tsx', 14) },
    { tag_name: 'button', selector: 'button.cta', source: src('/home/u/app/src/Nav.tsx', 3) },
  ],
});

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const stepper = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

beforeEach(() => {
  useComposerStore.getState().close();
});

describe('UiEditorDialog', () => {
  it('reads the current styles into the controls', () => {
    render(<UiEditorDialog selection={pick()} onClose={() => {}} />);
    expect(stepper('Padding').value).toBe('8');
    expect(stepper('Margin').value).toBe('4');
    expect(stepper('Font size').value).toBe('96');
    expect(button('500')).toHaveAttribute('aria-pressed', 'true');
    expect((screen.getByLabelText('Text color') as HTMLInputElement).value).toBe('#000000');
    expect((screen.getByLabelText('Background color') as HTMLInputElement).value).toBe('#aabbcc');
    expect(button(/App\.tsx: 14:9/)).toHaveTextContent('…/src/App.tsx: 14:9');
  });

  it.each([
    ['font size 96 stays 96 on +', 'Font size', '+4px', '96'],
    ['radius 2 goes to 0 on −', 'Radius', '-4px', '0'],
    ['padding 8 goes to 12 on +', 'Padding', '+4px', '12'],
  ])('stepper: %s', (_n, label, title, want) => {
    render(<UiEditorDialog selection={pick()} onClose={() => {}} />);
    const box = screen.getByTestId(`stepper-${label}`);
    fireEvent.click(box.querySelector(`button[title="${title}"]`)!);
    expect(stepper(label).value).toBe(want);
  });

  it.each([
    ['a seventh hex digit is refused', '#aabbcc1', '#aabbcc'],
    ['a letter beyond f is refused', '#aabbcg', '#aabbcc'],
    ['a partial value is taken as typed', '#12', '#12'],
  ])('colour field: %s', (_n, typed, want) => {
    render(<UiEditorDialog selection={pick()} onClose={() => {}} />);
    const field = screen.getByLabelText('Background color') as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    expect(field.value).toBe(want);
  });

  it('"+" on padding then "Apply 1 quick edit" opens the Composer on the element with the request', () => {
    const onClose = vi.fn();
    render(<UiEditorDialog selection={pick()} onClose={onClose} />);
    expect(screen.queryByRole('button', { name: /quick edit/ })).toBeNull();
    fireEvent.click(screen.getByTestId('stepper-Padding').querySelector('button[title="+4px"]')!);
    expect(screen.getByText('1 quick edit pending — will write to source via the patch flow.')).toBeInTheDocument();
    fireEvent.click(button('Apply 1 quick edit'));
    const s = useComposerStore.getState();
    expect(s.status).toBe('open');
    expect(s.scope).toEqual({
      kind: 'ui_element',
      path: '/home/u/app/src/App.tsx',
      line: 14,
      col: 9,
      selector: 'button.cta',
      tagName: 'button',
      outerHtml: '<button class="cta">Buy</button>',
    });
    expect(s.intent).toBe(
      'set padding to 12px. If the element uses Tailwind classes, prefer Tailwind utility classes; otherwise inline style works.',
    );
    expect(onClose).toHaveBeenCalled();
  });

  it('Ctrl+Enter hands over the described change, trimmed; a blank request does nothing', () => {
    const onClose = vi.fn();
    render(<UiEditorDialog selection={pick()} onClose={onClose} />);
    const field = screen.getByLabelText('What should change?');
    expect(document.activeElement).toBe(field);
    expect(button('Apply edit Ctrl+Enter')).toBeDisabled();
    expect(screen.getByText('Hit Ctrl+Enter to run with the full 6-agent review.')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    expect(useComposerStore.getState().status).toBe('closed');
    fireEvent.change(field, { target: { value: '  make it feel premium  ' } });
    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    expect(useComposerStore.getState()).toMatchObject({ status: 'open', intent: 'make it feel premium' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('Escape closes', () => {
    const onClose = vi.fn();
    render(<UiEditorDialog selection={pick()} onClose={onClose} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });

  it('without a source mapping shows the warning and offers no hand-over', () => {
    render(<UiEditorDialog selection={pick({ source: null })} onClose={() => {}} />);
    expect(screen.getByTestId('ui-editor-no-source').textContent).toContain('No source mapping for this element.');
    expect(screen.queryByText('Quick edits')).toBeNull();
    fireEvent.change(screen.getByLabelText('What should change?'), { target: { value: 'bigger' } });
    expect(button('Apply edit Ctrl+Enter')).toBeDisabled();
  });

  it('with two sites, one unticked: both apply buttons are disabled and the warning shows; unticking Apply to all enables them with no matches', () => {
    render(<UiEditorDialog selection={pick(twoSites())} onClose={() => {}} />);
    expect(screen.getByTitle('2 elements will be edited')).toHaveTextContent('×2');
    fireEvent.change(screen.getByLabelText('What should change?'), { target: { value: 'rounder' } });
    fireEvent.click(screen.getByTestId('stepper-Padding').querySelector('button[title="+4px"]')!);
    expect(button('Apply to 2 matches Ctrl+Enter')).toBeEnabled();
    fireEvent.click(button('show list'));
    fireEvent.click(screen.getByRole('checkbox', { name: /Nav\.tsx:3/ }));
    expect(
      screen.getByText('Select at least 2 sites, or turn off multi-select to edit just the clicked element.'),
    ).toBeInTheDocument();
    expect(button('Apply edit Ctrl+Enter')).toBeDisabled();
    expect(button('Apply 1 quick edit')).toBeDisabled();
    fireEvent.click(screen.getByRole('checkbox', { name: /Apply to all/ }));
    expect(button('Apply edit Ctrl+Enter')).toBeEnabled();
    fireEvent.click(button('Apply edit Ctrl+Enter'));
    expect(useComposerStore.getState().scope).not.toHaveProperty('matches');
  });

  it('with all sites chosen the scope carries them', () => {
    render(<UiEditorDialog selection={pick(twoSites())} onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText('What should change?'), { target: { value: 'rounder' } });
    fireEvent.click(button('Apply to 2 matches Ctrl+Enter'));
    const scope = useComposerStore.getState().scope as { matches?: { path: string }[] };
    expect(scope.matches?.map((m) => m.path)).toEqual(['/home/u/app/src/App.tsx', '/home/u/app/src/Nav.tsx']);
  });

  it('one mapped match: no multi-select box and no badge', () => {
    render(<UiEditorDialog selection={pick({ matches: [twoSites().matches![0]] })} onClose={() => {}} />);
    expect(screen.queryByRole('checkbox', { name: /Apply to all/ })).toBeNull();
    expect(screen.queryByTitle(/elements will be edited/)).toBeNull();
  });

  it('the source button opens the file through the editor tabs and ignores a failure', () => {
    const open = vi.fn(async () => {
      throw new Error('path escapes workspace');
    });
    useEditorTabsStore.setState({ open } as never);
    render(<UiEditorDialog selection={pick()} onClose={() => {}} />);
    fireEvent.click(screen.getByTitle('Open this file in the editor'));
    expect(open).toHaveBeenCalledWith('/home/u/app/src/App.tsx');
  });

  it('shows a thumbnail and all styles on request', () => {
    render(
      <UiEditorDialog
        selection={pick({
          thumbnail_data_url: 'data:image/png;base64,iVBORw0KGgo=',
          computed_styles: { color: '#fff', display: 'flex' },
        })}
        onClose={() => {}}
      />,
    );
    expect(screen.getByAltText('Selected element thumbnail')).toHaveAttribute(
      'src',
      'data:image/png;base64,iVBORw0KGgo=',
    );
    expect(screen.queryByText('display')).toBeNull();
    fireEvent.click(button('show all styles'));
    expect(screen.getByText('display')).toBeInTheDocument();
  });
});
