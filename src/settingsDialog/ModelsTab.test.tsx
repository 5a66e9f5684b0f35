import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useSettingsStore } from '../settings/useSettingsStore';
import { ModelsTab } from './ModelsTab';

const initial = useSettingsStore.getState();
afterEach(() => useSettingsStore.setState(initial, true));

const picker = (label: 'Anthropic' | 'OpenAI') => screen.getByRole('button', { name: `${label} model` });
const pickerBox = (label: 'Anthropic' | 'OpenAI') => picker(label).closest('.flex-col') as HTMLElement;
const agentRow = (slot: string) => screen.getByTestId(`agent-row-${slot}`);
// Each row holds two Selects: the provider, then the model.
const rowSelects = (slot: string) => within(agentRow(slot)).getAllByRole('button', { expanded: false });
const choose = (control: HTMLElement, label: string) => {
  fireEvent.click(control);
  fireEvent.click(screen.getByRole('option', { name: label }));
};
const nickname = (label: string) => screen.getByLabelText(`${label} nickname`) as HTMLInputElement;

describe('ModelsTab: default models', () => {
  it('shows the stored pick with its speed tag, label and description', () => {
    render(<ModelsTab />);
    expect(picker('Anthropic')).toHaveTextContent('slowClaude 4 Opus');
    expect(pickerBox('Anthropic')).toHaveTextContent('claude-opus-4-20250514');
    expect(pickerBox('Anthropic')).toHaveTextContent('Most capable. Best for complex multi-step plans.');
    expect(picker('OpenAI')).toHaveTextContent('medGPT-4o');
  });

  const picks: ['Anthropic' | 'OpenAI', string, string, { anthropic: string; openai: string }][] = [
    ['Anthropic', 'Claude 3.5 Haiku', 'fast', { anthropic: 'claude-3-5-haiku-20241022', openai: 'gpt-4o' }],
    ['Anthropic', 'Claude 3.7 Sonnet', 'med', { anthropic: 'claude-3-7-sonnet-20250219', openai: 'gpt-4o' }],
    ['OpenAI', 'o3 (reasoning)', 'slow', { anthropic: 'claude-opus-4-20250514', openai: 'o3' }],
    ['OpenAI', 'GPT-4o mini', 'fast', { anthropic: 'claude-opus-4-20250514', openai: 'gpt-4o-mini' }],
  ];
  it.each(picks)('%s: choosing "%s" writes the store and closes the list', (label, model, speed, want) => {
    render(<ModelsTab />);
    fireEvent.click(picker(label));
    const list = screen.getByRole('listbox', { name: `${label} models` });
    fireEvent.click(within(list).getByText(model).closest('button')!);
    expect(useSettingsStore.getState().models).toEqual(want);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(picker(label)).toHaveTextContent(`${speed}${model}`);
  });

  it('the open list marks the current entry and closes again on the button', () => {
    render(<ModelsTab />);
    fireEvent.click(picker('OpenAI'));
    const options = within(screen.getByRole('listbox')).getAllByRole('option');
    expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual(['true', 'false', 'false', 'false', 'false']);
    expect(options[0].querySelector('svg')).not.toBeNull();
    // While open the description shows only in the list, not under the button as well.
    const desc = 'Default. Multimodal, good code generation, fast.';
    expect(screen.getAllByText(desc).map((el) => !!el.closest('[role="listbox"]'))).toEqual([true]);
    fireEvent.click(picker('OpenAI'));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getAllByText(desc)).toHaveLength(1);
  });

  it('an identifier in no catalogue reads "Custom: " in the button and heads the list, without a description', () => {
    useSettingsStore.setState({ models: { anthropic: 'claude-opus-4-20250514', openai: 'gpt-5-preview' } });
    render(<ModelsTab />);
    expect(picker('OpenAI')).toHaveTextContent('Custom: gpt-5-preview');
    const box = pickerBox('OpenAI');
    expect(within(box).queryByText(/Default\. Multimodal/)).toBeNull();
    fireEvent.click(picker('OpenAI'));
    const list = screen.getByRole('listbox');
    expect(list.firstElementChild).toHaveTextContent('Custom: gpt-5-preview');
    expect(list.firstElementChild!.tagName).toBe('DIV');
    expect(
      within(list)
        .getAllByRole('option')
        .every((o) => o.getAttribute('aria-selected') === 'false'),
    ).toBe(true);
  });
});

describe('ModelsTab: per-agent model', () => {
  it('lists the five slots unpinned with the "default" chip', () => {
    render(<ModelsTab />);
    for (const slot of ['planner', 'implementer', 'reviewer', 'security', 'qa']) {
      expect(agentRow(slot)).toHaveTextContent('default');
      expect(within(agentRow(slot)).queryByText('Use default')).toBeNull();
    }
    expect(rowSelects('implementer')[0]).toHaveTextContent('OpenAI');
    expect(rowSelects('implementer')[1]).toHaveTextContent('GPT-4o');
    expect(rowSelects('implementer')[1]).toHaveAttribute('title', 'Currently following per-provider default (gpt-4o)');
  });

  const choices: [string, string, 0 | 1, string, { provider: string; model: string }][] = [
    [
      "OpenAI as the reviewer's provider pins the OpenAI default",
      'reviewer',
      0,
      'OpenAI',
      { provider: 'openai', model: 'gpt-4o' },
    ],
    [
      'a model for the planner pins it on its default provider',
      'planner',
      1,
      'Claude 3.5 Haiku',
      { provider: 'anthropic', model: 'claude-3-5-haiku-20241022' },
    ],
    [
      'the current default model still pins',
      'qa',
      1,
      'Claude 4 Opus',
      { provider: 'anthropic', model: 'claude-opus-4-20250514' },
    ],
    [
      'Anthropic for the implementer pins the Anthropic default',
      'implementer',
      0,
      'Anthropic',
      { provider: 'anthropic', model: 'claude-opus-4-20250514' },
    ],
  ];
  it.each(choices)('%s', (_name, slot, which, label, want) => {
    render(<ModelsTab />);
    choose(rowSelects(slot)[which], label);
    expect(useSettingsStore.getState().agentRouting).toEqual({ [slot]: want });
    expect(agentRow(slot)).toHaveTextContent('override');
    expect(within(agentRow(slot)).getByText('Use default')).toBeInTheDocument();
  });

  it('a pinned row follows the pin; "Use default" removes it', () => {
    useSettingsStore.setState({ agentRouting: { reviewer: { provider: 'openai', model: 'gpt-4.1' } } });
    render(<ModelsTab />);
    expect(rowSelects('reviewer')[0]).toHaveTextContent('OpenAI');
    expect(rowSelects('reviewer')[1]).toHaveTextContent('GPT-4.1');
    expect(rowSelects('reviewer')[1]).toHaveAttribute('title', 'Override active for Reviewer');
    fireEvent.click(within(agentRow('reviewer')).getByTitle('Reset Reviewer to provider default'));
    expect(useSettingsStore.getState().agentRouting).toEqual({});
    expect(agentRow('reviewer')).toHaveTextContent('default');
    expect(rowSelects('reviewer')[0]).toHaveTextContent('Anthropic');
  });

  it('a pin to a model in no catalogue shows its identifier in parentheses', () => {
    useSettingsStore.setState({ agentRouting: { qa: { provider: 'openai', model: 'my-finetune' } } });
    render(<ModelsTab />);
    expect(within(agentRow('qa')).getByText('(my-finetune)')).toBeInTheDocument();
    expect(within(agentRow('planner')).queryByText(/^\(/)).toBeNull();
  });

  it('a nickname names the row and a chip keeps the canonical role', () => {
    useSettingsStore.setState({ agentNicknames: { reviewer: 'Big Bob' } });
    render(<ModelsTab />);
    const chip = within(agentRow('reviewer')).getByTitle('Canonical role: Reviewer');
    expect(chip).toHaveTextContent('Reviewer');
    expect(agentRow('reviewer')).toHaveTextContent(/^Big BobReviewerdefault/);
    expect(within(agentRow('planner')).queryByTitle(/Canonical role/)).toBeNull();
  });
});

describe('ModelsTab: agent nicknames', () => {
  it('offers one input per nickname slot, with the default label as placeholder and a 24-character limit', () => {
    render(<ModelsTab />);
    for (const label of ['Planner', 'Implementer', 'Reviewer', 'Security', 'QA', 'UAT']) {
      expect(nickname(label)).toHaveAttribute('placeholder', label);
      expect(nickname(label)).toHaveAttribute('maxlength', '24');
      expect(nickname(label)).toHaveAttribute('spellcheck', 'false');
    }
  });

  // Each step types the whole field's text, as a keystroke would leave it.
  const typing: [string, string[], string, string | undefined][] = [
    ['a space inside a name can be typed', ['B', 'Bi', 'Big', 'Big ', 'Big B', 'Big Bob'], 'Big Bob', 'Big Bob'],
    ['a trailing space stays in the field, not the store', ['Bob', 'Bob '], 'Bob ', 'Bob'],
    ['leading spaces stay in the field, not the store', ['  Al'], '  Al', 'Al'],
    ['spaces only store nothing', ['   '], '   ', undefined],
    ['emptying the field removes the nickname', ['Zed', ''], '', undefined],
    ['30 characters keep 24', ['x'.repeat(30)], 'x'.repeat(24), 'x'.repeat(24)],
  ];
  it.each(typing)('%s', (_name, steps, shown, stored) => {
    render(<ModelsTab />);
    for (const text of steps) fireEvent.change(nickname('Reviewer'), { target: { value: text } });
    expect(nickname('Reviewer').value).toBe(shown);
    expect(useSettingsStore.getState().agentNicknames.reviewer).toBe(stored);
  });

  it('Clear resets the stored name and the field, and the row name follows', () => {
    render(<ModelsTab />);
    fireEvent.change(nickname('Reviewer'), { target: { value: 'Big Bob ' } });
    expect(agentRow('reviewer')).toHaveTextContent(/^Big Bob/);
    fireEvent.click(screen.getByTitle('Reset Reviewer to default name'));
    expect(useSettingsStore.getState().agentNicknames).toEqual({});
    expect(nickname('Reviewer').value).toBe('');
    expect(screen.queryByTitle('Reset Reviewer to default name')).toBeNull();
    expect(agentRow('reviewer')).toHaveTextContent(/^Reviewerdefault/);
  });

  it('a nickname changed elsewhere shows in the field', () => {
    render(<ModelsTab />);
    act(() => useSettingsStore.getState().setAgentNickname('uat', 'Tess'));
    expect(nickname('UAT').value).toBe('Tess');
  });
});
