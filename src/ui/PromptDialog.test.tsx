import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { PromptDialog } from './PromptDialog';
import { promptForText, usePromptStore } from './usePromptStore';

beforeEach(() => usePromptStore.getState().resolvePrompt(null));

function ask(initial = '', placeholder?: string) {
  let answer: Promise<string | null>;
  act(() => {
    answer = promptForText('New file', initial, placeholder);
  });
  return answer!;
}

describe('PromptDialog', () => {
  it('renders nothing while closed', () => {
    render(<PromptDialog />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows the title, initial text and placeholder', () => {
    render(<PromptDialog />);
    void ask('a.ts', 'example.ts');
    expect(screen.getByText('New file')).toBeInTheDocument();
    const input = screen.getByRole('textbox') as HTMLInputElement;
    expect(input.value).toBe('a.ts');
    expect(input.placeholder).toBe('example.ts');
  });

  it.each<[string, string, (input: HTMLElement) => void, string | null]>([
    ['OK', 'name.ts', () => fireEvent.click(screen.getByRole('button', { name: 'OK' })), 'name.ts'],
    ['Enter', '  spaced ', (i) => fireEvent.keyDown(i, { key: 'Enter' }), '  spaced '],
    ['Enter on an empty input', '', (i) => fireEvent.keyDown(i, { key: 'Enter' }), ''],
    ['Escape', 'x', (i) => fireEvent.keyDown(i, { key: 'Escape' }), null],
    ['Cancel', 'x', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })), null],
    ['a press on the backdrop', 'x', () => fireEvent.mouseDown(screen.getByTestId('prompt-backdrop')), null],
  ])('%s answers', async (_, typed, act_, expected) => {
    render(<PromptDialog />);
    const answer = ask();
    const input = screen.getByRole('textbox');
    fireEvent.change(input, { target: { value: typed } });
    act_(input);
    await expect(answer).resolves.toBe(expected);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(usePromptStore.getState().prompt).toMatchObject({ open: false, title: '', initial: '', resolve: null });
  });

  it('a press inside the box does not cancel', () => {
    render(<PromptDialog />);
    void ask('x');
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it.each([
    ['', true],
    ['   ', true],
    ['a', false],
  ])('OK with %j disabled=%s', (typed, disabled) => {
    render(<PromptDialog />);
    void ask();
    fireEvent.change(screen.getByRole('textbox'), { target: { value: typed } });
    expect((screen.getByRole('button', { name: 'OK' }) as HTMLButtonElement).disabled).toBe(disabled);
  });
});
