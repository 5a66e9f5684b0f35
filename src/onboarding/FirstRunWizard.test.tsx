import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useSettingsStore } from '../settings/useSettingsStore';
import { useKeyStoreStatus } from '../settingsDialog/useKeyStoreStatus';
import { FirstRunWizard, doneCards, doneLine, storedKey, welcomeLead } from './FirstRunWizard';

const initial = useSettingsStore.getState();
const initialKeys = useKeyStoreStatus.getState();
beforeEach(() => useSettingsStore.setState({ ...initial, hydrated: true, onboardingComplete: false }, true));
afterEach(() => {
  useSettingsStore.setState(initial, true);
  useKeyStoreStatus.setState(initialKeys, true);
});

const wizard = () => screen.queryByRole('dialog', { name: 'Welcome to Velmar' });
const button = (name: string) => screen.queryByRole('button', { name });
const click = (name: string) => fireEvent.click(button(name)!);
const stepText = () => wizard()!.textContent!.match(/Step (\d) of 3/)?.[1];
const litSegments = () => screen.getByTestId('wizard-progress').querySelectorAll('[data-on]').length;
const keyInput = (name: 'Anthropic' | 'OpenAI') => screen.getByLabelText(`${name} API key`) as HTMLInputElement;
const type = (name: 'Anthropic' | 'OpenAI', text: string) =>
  fireEvent.change(keyInput(name), { target: { value: text } });
const savedMark = (id: 'anthropic' | 'openai') =>
  screen.getByTestId(`wizard-key-${id}`).textContent!.includes('✓ saved');

describe('when the wizard shows', () => {
  it.each([
    [false, false, false],
    [false, true, false],
    [true, true, false],
    [true, false, true],
  ])('hydrated %s, onboarding complete %s: shown %s', (hydrated, onboardingComplete, shown) => {
    useSettingsStore.setState({ hydrated, onboardingComplete });
    render(<FirstRunWizard />);
    expect(wizard() !== null).toBe(shown);
  });

  it('sits above every other overlay, with no close button, Escape or backdrop press', () => {
    render(<FirstRunWizard />);
    const layer = screen.getByTestId('first-run-wizard');
    expect(layer.className).toContain('z-[200]');
    expect(layer.parentElement).toBe(document.body);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(layer);
    expect(wizard()).not.toBeNull();
    expect(button('Close')).toBeNull();
  });
});

describe('the steps', () => {
  it.each([
    // Each route: the buttons pressed, then the step, the lit segments and the buttons offered there.
    ['start', [], '1', 1, ['Continue']],
    ['Continue', ['Continue'], '2', 2, ['Set up later']],
    ['Set up later', ['Continue', 'Set up later'], '3', 3, ['Get started']],
    ['back from 3', ['Continue', 'Set up later', '← Back'], '2', 2, ['Set up later']],
    ['back to 1', ['Continue', '← Back'], '1', 1, ['Continue']],
  ])('%s', (_name, presses, step, lit, offered) => {
    render(<FirstRunWizard />);
    for (const p of presses) click(p);
    expect(stepText()).toBe(step);
    expect(litSegments()).toBe(lit);
    for (const name of offered) expect(button(name)).not.toBeNull();
    expect((button('← Back') as HTMLButtonElement).disabled).toBe(step === '1');
  });

  it('step 1 welcomes with the lead of this platform and the four points', () => {
    render(<FirstRunWizard />);
    expect(wizard()!.textContent).toContain(welcomeLead());
    expect(welcomeLead(false)).toBe('An AI-native Linux IDE.');
    expect(welcomeLead(true)).toBe('An AI-native macOS IDE.');
    expect(wizard()!.textContent).toContain('Time Machine: every AI change is a recoverable checkpoint.');
  });

  it('"Continue with my keys" is offered only while a key is set, and appears and goes as keys are typed', () => {
    render(<FirstRunWizard />);
    click('Continue');
    expect(button('Continue with my keys')).toBeNull();
    type('OpenAI', 'sk-openai-key-000000000001');
    expect(button('Continue with my keys')).not.toBeNull();
    expect(savedMark('openai')).toBe(true);
    type('OpenAI', '');
    expect(button('Continue with my keys')).toBeNull();
    expect(savedMark('openai')).toBe(false);
  });

  it.each([
    ['  sk-ant-typed-with-spaces-0001  ', 'sk-ant-typed-with-spaces-0001', true],
    ['\tsk-ant-tab\n', 'sk-ant-tab', true],
    ['    ', null, false],
    ['', null, false],
  ])('typed %j is stored as %j', (typed, stored, marked) => {
    render(<FirstRunWizard />);
    click('Continue');
    type('Anthropic', typed);
    expect(useSettingsStore.getState().apiKeys.anthropic).toBe(stored);
    expect(savedMark('anthropic')).toBe(marked);
    expect(keyInput('Anthropic').value).toBe(stored ?? '');
    expect(storedKey(typed)).toBe(stored);
  });

  it('the key fields are password inputs with the helpers off', () => {
    render(<FirstRunWizard />);
    click('Continue');
    for (const name of ['Anthropic', 'OpenAI'] as const) {
      const input = keyInput(name);
      expect(input.type).toBe('password');
      expect(input.getAttribute('spellcheck')).toBe('false');
      expect(input.getAttribute('autocomplete')).toBe('off');
      expect(input.getAttribute('autocapitalize')).toBe('off');
      expect(input.getAttribute('autocorrect')).toBe('off');
    }
  });

  it('the path chosen last shapes step 3: back from "my keys" to "Set up later" shows the no-path line', () => {
    render(<FirstRunWizard />);
    click('Continue');
    type('Anthropic', 'sk-ant-some-key-00000000001');
    click('Continue with my keys');
    expect(wizard()!.textContent).toContain(doneLine('byo'));
    click('← Back');
    click('Set up later');
    expect(wizard()!.textContent).toContain(doneLine(null));
    expect(wizard()!.textContent).not.toContain(doneLine('byo'));
    // The key stays stored whichever way the user went.
    expect(useSettingsStore.getState().apiKeys.anthropic).toBe('sk-ant-some-key-00000000001');
  });

  it('keys already in the settings show masked, marked saved, and can be continued with at once', () => {
    useSettingsStore.setState({ apiKeys: { anthropic: 'sk-ant-from-an-earlier-install', openai: null } });
    render(<FirstRunWizard />);
    click('Continue');
    expect(keyInput('Anthropic').type).toBe('password');
    expect(keyInput('Anthropic').value).toBe('sk-ant-from-an-earlier-install');
    expect(savedMark('anthropic')).toBe(true);
    expect(savedMark('openai')).toBe(false);
    click('Continue with my keys');
    expect(stepText()).toBe('3');
  });

  it('the last step names the shortcuts of this platform', () => {
    expect(doneCards((k) => `Ctrl+${k}`).map((c) => c.body)).toEqual([
      'Use the Explorer panel on the left, or press Ctrl+O. Velmar indexes the codebase in the background — usually under 10 seconds for medium repos.',
      'Open the chat panel on the right. Describe what you want changed. Velmar plans → executes → reviews — every step visible.',
      'Ctrl+B toggles the side panel. Ctrl+Shift+W closes the workspace. Ctrl+O opens a folder.',
    ]);
    render(<FirstRunWizard />);
    click('Continue');
    click('Set up later');
    for (const c of doneCards()) expect(wizard()!.textContent).toContain(c.body);
  });

  it('"Get started" completes onboarding and the wizard goes at once', () => {
    render(<FirstRunWizard />);
    click('Continue');
    click('Set up later');
    click('Get started');
    expect(useSettingsStore.getState().onboardingComplete).toBe(true);
    expect(wizard()).toBeNull();
  });

  it('shown again, it starts over at step 1 with the typed keys still filled in', () => {
    const { unmount } = render(<FirstRunWizard />);
    click('Continue');
    type('OpenAI', 'sk-openai-kept-00000000001');
    click('Continue with my keys');
    unmount();
    render(<FirstRunWizard />);
    expect(stepText()).toBe('1');
    click('Continue');
    expect(keyInput('OpenAI').value).toBe('sk-openai-kept-00000000001');
  });

  it('a key the keyring refused is said so on the keys step', () => {
    render(<FirstRunWizard />);
    click('Continue');
    type('Anthropic', 'sk-ant-refused-0000000000001');
    act(() => {
      useKeyStoreStatus.getState().loaded({ anthropic: null, openai: null });
      useKeyStoreStatus.getState().refused(useSettingsStore.getState().apiKeys, 'keychain set: no Secret Service');
    });
    expect(screen.getByRole('alert').textContent).toMatch(
      /the system keyring did not store the Anthropic key \(keychain set: no Secret Service\)/,
    );
  });
});
