import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useSettingsStore } from '../settings/useSettingsStore';
import { ApiKeysTab, keyStoreSentence } from './ApiKeysTab';

const initial = useSettingsStore.getState();
afterEach(() => useSettingsStore.setState(initial, true));

const KEY108 = 'sk-ant-' + 'k'.repeat(97) + 'TAIL';
const setKeys = (keys: { anthropic?: string | null; openai?: string | null }) =>
  useSettingsStore.setState({ apiKeys: { anthropic: null, openai: null, ...keys } });

const field = (name: 'Anthropic' | 'OpenAI') => screen.getByLabelText(`${name} API key`);
const routing = (name: string) => screen.getByTestId(`routing-${name}`).textContent;
// The reveal and clear buttons sit in the same row as the provider's field.
const row = (name: 'Anthropic' | 'OpenAI') => field(name).parentElement as HTMLElement;
const within = (el: HTMLElement, title: string) =>
  el.querySelector(`button[title="${title}"]`) as HTMLButtonElement | null;

describe('ApiKeysTab', () => {
  it('shows a stored key masked until the field is clicked, then as a focused password input', () => {
    setKeys({ anthropic: KEY108 });
    render(<ApiKeysTab />);
    const masked = field('Anthropic');
    expect(masked.tagName).toBe('BUTTON');
    expect(masked).toHaveTextContent('sk-ant-' + '•'.repeat(12) + 'TAIL');
    expect(masked).toHaveAttribute('title', 'Click to edit');

    fireEvent.click(masked);
    const input = field('Anthropic') as HTMLInputElement;
    expect(input.tagName).toBe('INPUT');
    expect(input.type).toBe('password');
    expect(input.value).toBe(KEY108);
    expect(document.activeElement).toBe(input);

    fireEvent.blur(input);
    expect(field('Anthropic').tagName).toBe('BUTTON');
  });

  it('reveals the key in clear text without editing, and hides it again', () => {
    setKeys({ openai: 'sk-' + 'o'.repeat(30) });
    render(<ApiKeysTab />);
    fireEvent.click(within(row('OpenAI'), 'Show')!);
    const input = field('OpenAI') as HTMLInputElement;
    expect(input.tagName).toBe('INPUT');
    expect(input.type).toBe('text');
    expect(input.value).toBe('sk-' + 'o'.repeat(30));
    expect(document.activeElement).not.toBe(input);
    fireEvent.click(within(row('OpenAI'), 'Hide')!);
    expect(field('OpenAI').tagName).toBe('BUTTON');
  });

  it('Clear removes the key: the store holds null, the field is an empty password input, routing is not ready', () => {
    setKeys({ anthropic: KEY108 });
    render(<ApiKeysTab />);
    expect(routing('Anthropic')).toContain('direct to Anthropic (your key)');
    fireEvent.click(within(row('Anthropic'), 'Remove key')!);
    expect(useSettingsStore.getState().apiKeys.anthropic).toBeNull();
    const input = field('Anthropic') as HTMLInputElement;
    expect(input.tagName).toBe('INPUT');
    expect(input.type).toBe('password');
    expect(input.value).toBe('');
    expect(routing('Anthropic')).toContain('not ready — paste a key');
    expect(within(row('Anthropic'), 'Remove key')).toBeNull();
  });

  const typed: [string, 'Anthropic' | 'OpenAI', string, { anthropic: string | null; openai: string | null }][] = [
    [
      'Anthropic text as typed, untrimmed',
      'Anthropic',
      '  sk-ant-x ',
      { anthropic: '  sk-ant-x ', openai: 'sk-keep-openai-key-000' },
    ],
    [
      'OpenAI text leaves the Anthropic key alone',
      'OpenAI',
      'sk-new',
      { anthropic: 'sk-ant-keep-anthropic-0', openai: 'sk-new' },
    ],
    ['an emptied field stores null', 'OpenAI', '', { anthropic: 'sk-ant-keep-anthropic-0', openai: null }],
  ];
  it.each(typed)('typing: %s', (_name, provider, text, want) => {
    setKeys({ anthropic: 'sk-ant-keep-anthropic-0', openai: 'sk-keep-openai-key-000' });
    if (provider === 'Anthropic') setKeys({ anthropic: null, openai: 'sk-keep-openai-key-000' });
    render(<ApiKeysTab />);
    // An empty field is an input already; a filled one needs a click first.
    if (field(provider).tagName === 'BUTTON') fireEvent.click(field(provider));
    fireEvent.change(field(provider), { target: { value: text } });
    expect(useSettingsStore.getState().apiKeys).toEqual(want);
  });

  const lengths: [number, string][] = [
    [0, 'not ready — paste a key'],
    [19, 'not ready — paste a key'],
    [20, 'direct to OpenAI (your key)'],
    [108, 'direct to OpenAI (your key)'],
  ];
  it.each(lengths)('an OpenAI key of %i characters: "%s"', (n, want) => {
    setKeys({ openai: n ? 'k'.repeat(n) : null });
    render(<ApiKeysTab />);
    expect(routing('OpenAI')).toContain(want);
    expect(routing('Anthropic')).toContain('not ready — paste a key');
  });

  it('a 19-character key is stored and masked although routing is not ready', () => {
    render(<ApiKeysTab />);
    fireEvent.change(field('OpenAI'), { target: { value: 'abcdefg12345678wxyz' } });
    expect(useSettingsStore.getState().apiKeys.openai).toBe('abcdefg12345678wxyz');
    fireEvent.blur(field('OpenAI'));
    expect(field('OpenAI')).toHaveTextContent('abcdefg' + '•'.repeat(8) + 'wxyz');
    expect(routing('OpenAI')).toContain('not ready');
    act(() => useSettingsStore.getState().setApiKeys({ openai: 'abcdefg12345678wxyz!' }));
    expect(routing('OpenAI')).toContain('direct to OpenAI');
  });

  it('links each provider to its key page in a new window', () => {
    render(<ApiKeysTab />);
    const links = screen.getAllByText('Get a key →');
    expect(links.map((a) => a.getAttribute('href'))).toEqual([
      'https://console.anthropic.com/settings/keys',
      'https://platform.openai.com/api-keys',
    ]);
    links.forEach((a) => expect(a).toHaveAttribute('target', '_blank'));
  });

  it.each([
    [false, 'system keyring'],
    [true, 'macOS Keychain'],
  ])('the notice names the key store of the platform (mac %s)', (mac, store) => {
    expect(keyStoreSentence(mac)).toContain(store);
    expect(keyStoreSentence(mac)).not.toContain(mac ? 'keyring' : 'Keychain');
  });

  it('under jsdom (not a Mac) the notice says "system keyring"', () => {
    render(<ApiKeysTab />);
    expect(screen.getByText(/BYO keys stay on your machine — never proxied or logged\./)).toHaveTextContent(
      'system keyring',
    );
  });
});

describe('ApiKeysTab after a keyring refusal', () => {
  it('says the key is not saved, with the reason, and "Try again" asks once more', async () => {
    const { useKeyStoreStatus } = await import('./useKeyStoreStatus');
    setKeys({ anthropic: 'sk-ant-new' });
    useKeyStoreStatus.setState({
      stored: { anthropic: null, openai: null },
      refusal: { keys: { anthropic: 'sk-ant-new', openai: null }, message: 'keychain set: Prompt dismissed' },
      retries: 0,
    });
    render(<ApiKeysTab />);
    expect(routing('Anthropic')).toContain('key not saved — the keyring refused it');
    expect(routing('Anthropic')).not.toContain('your key');
    expect(routing('OpenAI')).toContain('not ready');
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Not saved: the system keyring did not store the Anthropic key (keychain set: Prompt dismissed)',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(useKeyStoreStatus.getState()).toMatchObject({ refusal: null, retries: 1 });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
