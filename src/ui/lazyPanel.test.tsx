import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { create } from 'zustand';
import { describe, expect, it, vi } from 'vitest';
import { lazyDialog, lazyPanel } from './lazyPanel';

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let name = 'Ada';
function Greeting() {
  return <p>hello {name}</p>;
}

describe('lazyPanel', () => {
  it('fetches nothing until it is shown, then draws the fetched component', async () => {
    const gate = deferred<typeof Greeting>();
    const fetch = vi.fn(() => gate.promise);
    const Panel = lazyPanel(fetch);
    expect(fetch).not.toHaveBeenCalled();

    const { container } = render(<Panel />);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(container.textContent).toBe('');

    await act(async () => gate.resolve(Greeting));
    expect(await screen.findByText('hello Ada')).toBeTruthy();
  });

  it('fetches the module once however often it is shown or loaded', async () => {
    const fetch = vi.fn(async () => Greeting);
    const Panel = lazyPanel(fetch);
    expect(await Panel.load()).toBe(Greeting);
    name = 'one';
    const first = render(<Panel />);
    expect(await first.findByText('hello one')).toBeTruthy();
    first.unmount();
    name = 'two';
    const second = render(<Panel />);
    expect(await second.findByText('hello two')).toBeTruthy();
    expect(await Panel.load()).toBe(Greeting);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('draws a component fetched ahead of time in its first render, with no empty pass', async () => {
    const Panel = lazyPanel(async () => Greeting);
    await Panel.load();
    name = 'ahead';
    const { container } = render(<Panel />);
    expect(container.textContent).toBe('hello ahead');
  });
});

describe('lazyDialog', () => {
  const useDialogStore = create<{ open: boolean }>()(() => ({ open: false }));

  // Closed, it draws nothing; the count lives in the dialog, so it shows whether it was remounted.
  function Counter({ label }: { label: string }) {
    const open = useDialogStore((s) => s.open);
    const [clicks, setClicks] = useState(0);
    if (!open) return null;
    return <button onClick={() => setClicks((n) => n + 1)}>{`${label} ${clicks}`}</button>;
  }

  it('fetches nothing while closed, then mounts on the first open and stays mounted after a close', async () => {
    useDialogStore.setState({ open: false });
    const gate = deferred<typeof Counter>();
    const fetch = vi.fn(() => gate.promise);
    const Dialog = lazyDialog(fetch, () => useDialogStore((s) => s.open));
    const { container, rerender } = render(<Dialog label="clicked" />);
    rerender(<Dialog label="clicked" />);
    expect(fetch).not.toHaveBeenCalled();
    expect(container.textContent).toBe('');

    act(() => useDialogStore.setState({ open: true }));
    expect(fetch).toHaveBeenCalledTimes(1);
    await act(async () => gate.resolve(Counter));
    fireEvent.click(await screen.findByText('clicked 0'));
    expect(screen.getByText('clicked 1')).toBeTruthy();

    act(() => useDialogStore.setState({ open: false }));
    expect(container.textContent).toBe('');
    act(() => useDialogStore.setState({ open: true }));
    expect(screen.getByText('clicked 1')).toBeTruthy();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('takes the shown flag from its properties, and mounts at once when shown from the start', async () => {
    function Tour({ open }: { open: boolean }) {
      return open ? <p>slide 1</p> : null;
    }
    const fetch = vi.fn(async () => Tour);
    const Dialog = lazyDialog(fetch, (p: { open: boolean }) => p.open);
    const { rerender } = render(<Dialog open={false} />);
    expect(fetch).not.toHaveBeenCalled();
    rerender(<Dialog open />);
    expect(await screen.findByText('slide 1')).toBeTruthy();

    const Shown = lazyDialog(
      async () => Tour,
      (p: { open: boolean }) => p.open,
    );
    const second = render(<Shown open />);
    expect(await within(second.container).findByText('slide 1')).toBeTruthy();
  });
});
