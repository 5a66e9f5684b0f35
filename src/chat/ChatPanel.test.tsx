import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { ChatPanel } from './ChatPanel';
import { beginRun, endRun } from './runState';
import { useChatStore } from './useChatStore';

const input = () => screen.getByRole('textbox', { name: 'Chat input' }) as HTMLTextAreaElement;
const texts = () =>
  useChatStore.getState().messages.map((m) => (m.card?.kind === 'status' ? `[${m.card.data.text}]` : m.content));

beforeEach(() => {
  useChatStore.getState().reset();
  useWorkspaceStore.setState({ root: null });
});
afterEach(() => useChatStore.getState().reset());

describe('ChatPanel', () => {
  it('names the platform send key in the placeholder and the send tooltip', () => {
    render(<ChatPanel />);
    expect(input()).toHaveAttribute(
      'placeholder',
      'Ask anything · /plan · /migrate · /fix · /audit · /explain · @web · Ctrl+↩ to send',
    );
    expect(screen.getByRole('button', { name: 'Send' })).toHaveAttribute('title', 'Send (Ctrl+↩)');
    expect(input()).toHaveAttribute('rows', '3');
  });

  it.each([
    ['Ctrl+Enter', { ctrlKey: true }],
    ['Meta+Enter', { metaKey: true }],
  ])('%s sends and clears the input', async (_, mods) => {
    render(<ChatPanel />);
    fireEvent.change(input(), { target: { value: '  /plan  ' } });
    const notCancelled = fireEvent.keyDown(input(), { key: 'Enter', ...mods });
    expect(notCancelled).toBe(false);
    await waitFor(() => expect(texts()).toEqual(['/plan', '[usage: /plan <what you want changed>]']));
    expect(input().value).toBe('');
  });

  it('plain Enter sends nothing', () => {
    render(<ChatPanel />);
    fireEvent.change(input(), { target: { value: '/plan' } });
    expect(fireEvent.keyDown(input(), { key: 'Enter' })).toBe(true);
    expect(texts()).toEqual([]);
    expect(input().value).toBe('/plan');
  });

  it('disables Send while the input is blank and sends on click', async () => {
    render(<ChatPanel />);
    const send = screen.getByRole('button', { name: 'Send' });
    expect(send).toBeDisabled();
    fireEvent.change(input(), { target: { value: '   ' } });
    expect(send).toBeDisabled();
    fireEvent.change(input(), { target: { value: '/fix' } });
    fireEvent.click(send);
    await waitFor(() => expect(texts()[0]).toBe('/fix'));
    expect(texts()[1]).toMatch(/^\[usage: \/fix <what to change>/);
  });

  it('while an answer streams shows the dots and a Stop that aborts the current run', () => {
    render(<ChatPanel />);
    expect(screen.getByText('ready')).toBeInTheDocument();
    const run = beginRun();
    act(() => useChatStore.getState().beginAssistant('anthropic', 'm'));
    expect(screen.getByRole('status', { name: 'streaming' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Send' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(run.signal.aborted).toBe(true);
    endRun(run);
    act(() => useChatStore.getState().endAssistant());
    expect(screen.getByText('ready')).toBeInTheDocument();
  });

  it('puts a pushed draft into the input with the caret at its end', async () => {
    render(<ChatPanel />);
    act(() => useChatStore.getState().pushDraft('/plan add dark mode'));
    expect(input().value).toBe('/plan add dark mode');
    expect(useChatStore.getState().pendingDraft).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(input()));
    expect([input().selectionStart, input().selectionEnd]).toEqual([19, 19]);
  });

  it('switches the provider mode', () => {
    render(<ChatPanel />);
    expect(screen.getByRole('button', { name: 'Auto' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByRole('button', { name: 'GPT' }));
    expect(useChatStore.getState().mode).toBe('openai');
    expect(screen.getByRole('button', { name: 'GPT' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('offers Analyze only with a workspace', () => {
    const { rerender } = render(<ChatPanel />);
    const analyze = screen.getByRole('button', { name: 'Analyze' });
    expect(analyze).toBeDisabled();
    expect(analyze).toHaveAttribute('title', 'Open a folder first to analyze');
    act(() => useWorkspaceStore.setState({ root: '/w' }));
    rerender(<ChatPanel />);
    expect(analyze).toBeEnabled();
    expect(analyze).toHaveAttribute('title', 'Re-run the project analyzer (same as typing /analyze)');
  });

  it('registers plan cards that no run made, so their buttons work', async () => {
    render(<ChatPanel />);
    const plan = { id: 'p', goal: 'g', steps: [], filesToTouch: [], assumptions: [], risks: [] };
    act(() => void useChatStore.getState().appendCard({ kind: 'plan', data: { plan, state: 'pending' } }));
    fireEvent.click(screen.getByRole('button', { name: 'Approve plan' }));
    await waitFor(() => expect(screen.getByText('approved')).toBeInTheDocument());
    expect(screen.getByText('plan has no steps to implement')).toBeInTheDocument();
  });
});
