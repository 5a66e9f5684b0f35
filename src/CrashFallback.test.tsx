import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import AppBoundary from './AppBoundary';
import CrashFallback from './CrashFallback';

const TITLE = 'Something broke in the UI';

function stubClipboard(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
}

describe('CrashFallback', () => {
  afterEach(() => {
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  it.each<[string, unknown, string, string]>([
    ['a thrown text', 'state went bad', 'state went bad', 'state went bad\n\n'],
    ['a thrown number', 42, '42', '42\n\n'],
    [
      'an error without a stack',
      Object.assign(new Error('no trace'), { stack: undefined }),
      'no trace',
      'no trace\n\n',
    ],
    [
      'an error with a stack',
      Object.assign(new Error('kaput'), { stack: 'Error: kaput\n    at render (App.tsx:1:1)' }),
      'kaput\n\nError: kaput\n    at render (App.tsx:1:1)',
      'kaput\n\nError: kaput\n    at render (App.tsx:1:1)',
    ],
  ])('shows and copies %s', async (_, error, shown, copied) => {
    const writeText = vi.fn(async () => {});
    stubClipboard(writeText);
    render(<CrashFallback error={error} resetError={() => {}} />);

    expect(screen.getByText(TITLE)).toBeInTheDocument();
    expect(
      screen.getByText(
        'Your code and projects are safe — Velmar just hit an unexpected error in the workbench. Reload to recover.',
      ),
    ).toBeInTheDocument();
    expect(screen.getByTestId('crash-detail').textContent).toBe(shown);

    fireEvent.click(screen.getByRole('button', { name: 'Copy error' }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith(copied));
  });

  it.each<[string, () => void]>([
    ['rejects', () => stubClipboard(() => Promise.reject(new Error('denied')))],
    ['is missing', () => Reflect.deleteProperty(navigator, 'clipboard')],
  ])('ignores a clipboard that %s', async (_, setUp) => {
    setUp();
    const onError = vi.fn();
    window.addEventListener('unhandledrejection', onError);
    render(<CrashFallback error="x" resetError={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Copy error' }));
    await new Promise((r) => setTimeout(r, 0));
    window.removeEventListener('unhandledrejection', onError);
    expect(onError).not.toHaveBeenCalled();
    expect(screen.getByText(TITLE)).toBeInTheDocument();
  });

  it('"Reload Velmar" with nothing to lose reloads the page and resets the boundary', async () => {
    const original = window.location;
    const reload = vi.fn();
    const order: string[] = [];
    reload.mockImplementation(() => order.push('reload'));
    Object.defineProperty(window, 'location', { value: { ...original, reload }, configurable: true });
    try {
      render(<CrashFallback error="x" resetError={() => order.push('reset')} />);
      fireEvent.click(screen.getByRole('button', { name: 'Reload Velmar' }));
      await waitFor(() => expect(order).toEqual(['reload', 'reset']));
    } finally {
      Object.defineProperty(window, 'location', { value: original, configurable: true });
    }
  });
});

describe('AppBoundary', () => {
  beforeEach(() => {
    // React reports caught render errors on the console; keep the output clean.
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  function ThrowsWhileRendering(): never {
    throw new Error('render failed');
  }

  it('replaces the tree with the crash screen when rendering fails', () => {
    render(
      <AppBoundary>
        <div>workbench</div>
        <ThrowsWhileRendering />
      </AppBoundary>,
    );
    expect(screen.getByText(TITLE)).toBeInTheDocument();
    expect(screen.getByTestId('crash-detail').textContent).toMatch(/^render failed\n\n/);
    expect(screen.queryByText('workbench')).not.toBeInTheDocument();
  });

  it('leaves the UI in place when an event handler throws', () => {
    const onWindowError = (e: ErrorEvent) => e.preventDefault();
    window.addEventListener('error', onWindowError);
    function Clicker() {
      const [n, setN] = useState(0);
      return (
        <button
          type="button"
          onClick={() => {
            setN(n + 1);
            throw new Error('handler failed');
          }}
        >
          clicked {n}
        </button>
      );
    }
    try {
      render(
        <AppBoundary>
          <Clicker />
        </AppBoundary>,
      );
      fireEvent.click(screen.getByRole('button', { name: 'clicked 0' }));
    } finally {
      window.removeEventListener('error', onWindowError);
    }
    expect(screen.queryByText(TITLE)).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'clicked 1' })).toBeInTheDocument();
  });
});
