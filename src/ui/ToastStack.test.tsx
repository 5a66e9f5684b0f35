import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastStack } from './ToastStack';
import { showToast, useToastStore } from './useToastStore';

beforeEach(() => useToastStore.setState({ toasts: [] }));

describe('ToastStack', () => {
  it('renders nothing while empty', () => {
    render(<ToastStack />);
    expect(document.body.querySelector('[aria-live]')).toBeNull();
  });

  it('shows toasts oldest first and closes the gap on dismissal', () => {
    render(<ToastStack />);
    act(() => {
      for (const title of ['one', 'two', 'three']) showToast({ tone: 'info', title, ttl_ms: 0 });
    });
    const statuses = () => screen.getAllByRole('status').map((s) => s.textContent);
    expect(statuses()).toStrictEqual(['one', 'two', 'three']);
    fireEvent.click(within(screen.getAllByRole('status')[1]).getByTitle('Dismiss'));
    expect(statuses()).toStrictEqual(['one', 'three']);
  });

  it.each([
    ['ok', 'border-ok/50', 'text-ok'],
    ['warn', 'border-warn/50', 'text-warn'],
    ['danger', 'border-danger/50', 'text-danger'],
    ['info', 'border-accent/40', 'text-accent'],
    ['mystery', 'border-accent/40', 'text-accent'],
  ])('tone %s is drawn with %s', (tone, border, glyph) => {
    render(<ToastStack />);
    act(() => void showToast({ tone, title: tone, ttl_ms: 0 }));
    const card = screen.getByRole('status');
    expect(card).toHaveClass(border);
    expect(card.querySelector('span')).toHaveClass(glyph);
  });

  it('runs the action, then dismisses the toast', () => {
    const onClick = vi.fn(() => expect(useToastStore.getState().toasts).toHaveLength(1));
    render(<ToastStack />);
    act(() => void showToast({ tone: 'ok', title: 't', body: 'b', action: { label: 'Do it', onClick }, ttl_ms: 0 }));
    expect(screen.getByText('b')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Do it' }));
    expect(onClick).toHaveBeenCalledOnce();
    expect(screen.queryByRole('status')).toBeNull();
  });
});
