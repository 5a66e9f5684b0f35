import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useSettingsStore } from '../settings/useSettingsStore';
import { AppearanceTab } from './AppearanceTab';

const initial = useSettingsStore.getState();
afterEach(() => useSettingsStore.setState(initial, true));

const card = (label: string) => screen.getByRole('button', { name: label });

describe('AppearanceTab', () => {
  const marks: [string, boolean, boolean][] = [
    ['dark', true, false],
    ['light', false, true],
    ['system', false, false],
  ];
  it.each(marks)('with the theme "%s" Dark is marked %s and Light %s', (theme, dark, light) => {
    useSettingsStore.setState({ theme });
    render(<AppearanceTab />);
    expect(card('Dark')).toHaveAttribute('aria-pressed', String(dark));
    expect(card('Light')).toHaveAttribute('aria-pressed', String(light));
    expect(card('Dark').className.includes('border-accent')).toBe(dark);
    expect(card('Light').className.includes('border-accent')).toBe(light);
  });

  it.each([
    ['Light', 'light'],
    ['Dark', 'dark'],
  ])('clicking %s stores the theme "%s"', (label, theme) => {
    useSettingsStore.setState({ theme: 'system' });
    render(<AppearanceTab />);
    fireEvent.click(card(label));
    expect(useSettingsStore.getState().theme).toBe(theme);
    expect(card(label)).toHaveAttribute('aria-pressed', 'true');
  });

  it('paints each swatch in its fixed colours', () => {
    render(<AppearanceTab />);
    expect(screen.getByTestId('swatch-light')).toHaveStyle({
      backgroundColor: 'rgb(244, 244, 245)',
      borderColor: 'rgb(212, 212, 216)',
    });
    expect(screen.getByTestId('swatch-dark')).toHaveStyle({
      backgroundColor: 'rgb(24, 24, 27)',
      borderColor: 'rgb(63, 63, 70)',
    });
  });
});
