import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Select, type SelectOption } from './Select';

const options: SelectOption[] = [
  { value: 'a', label: 'Alpha', hint: 'A1' },
  { value: 'b', label: 'Beta' },
  { value: 'c', label: 'Gamma', disabled: true },
];

describe('Select', () => {
  it.each<[string, string | undefined, string]>([
    ['a known value shows its label', undefined, 'Alpha'],
    ['an unknown value shows the default placeholder', undefined, 'Select…'],
    ['an unknown value shows the given placeholder', 'Pick one', 'Pick one'],
  ])('%s', (name, placeholder, shown) => {
    render(
      <Select
        value={name.startsWith('a known') ? 'a' : 'zz'}
        onChange={() => {}}
        options={options}
        placeholder={placeholder}
      />,
    );
    expect(screen.getByRole('button')).toHaveTextContent(shown);
  });

  it('opens on click, marks the selected option and closes after choosing', () => {
    const onChange = vi.fn();
    render(<Select value="a" onChange={onChange} options={options} />);
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(screen.getByRole('button'));
    const opts = screen.getAllByRole('option');
    expect(opts.map((o) => o.getAttribute('aria-selected'))).toStrictEqual(['true', 'false', 'false']);
    expect(opts[2].getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(opts[1]);
    expect(onChange).toHaveBeenCalledWith('b');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('a disabled option does nothing and keeps the list open', () => {
    const onChange = vi.fn();
    render(<Select value="a" onChange={onChange} options={options} />);
    fireEvent.click(screen.getByRole('button'));
    fireEvent.click(screen.getAllByRole('option')[2]);
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.getByRole('listbox')).toBeInTheDocument();
  });

  it.each<[string, () => void]>([
    ['a press outside', () => fireEvent.mouseDown(document.body)],
    ['Escape anywhere', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['a second click on the control', () => fireEvent.click(screen.getByRole('button'))],
  ])('%s closes the list', (_, close) => {
    render(<Select value="a" onChange={() => {}} options={options} />);
    fireEvent.click(screen.getByRole('button'));
    close();
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('a disabled control does not open', () => {
    render(<Select value="a" onChange={() => {}} options={options} disabled />);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});
