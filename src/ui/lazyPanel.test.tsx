import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { lazyPanel } from './lazyPanel';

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
});
