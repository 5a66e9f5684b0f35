import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { APP_VERSION_LABEL } from '../settings/useSettingsStore';
import { useSettingsDialogStore } from '../ui/useSettingsDialogStore';
import { AboutTab } from './AboutTab';

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  useSettingsDialogStore.setState({ open: false, tab: 'apiKeys' });
});

const updateButton = () => screen.getByText(/Check for updates|Checking…|You're on the latest version/);
const noUpdate = () => act(() => void window.dispatchEvent(new Event('velmar:no-update-available')));
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe('AboutTab', () => {
  it('names the product and its version', () => {
    render(<AboutTab />);
    expect(screen.getByText(`AI-native Linux IDE · ${APP_VERSION_LABEL}`)).toBeInTheDocument();
  });

  it('the welcome-tour button closes the dialog before it asks for the tour', () => {
    useSettingsDialogStore.setState({ open: true, tab: 'about' });
    const seen: boolean[] = [];
    const onTour = () => seen.push(useSettingsDialogStore.getState().open);
    window.addEventListener('velmar:open-welcome-tour', onTour);
    render(<AboutTab />);
    fireEvent.click(screen.getByText('Show welcome tour'));
    window.removeEventListener('velmar:open-welcome-tour', onTour);
    expect(seen).toEqual([false]);
    expect(useSettingsDialogStore.getState().tab).toBe('about');
  });

  describe('UpdateCheckButton', () => {
    beforeEach(() => vi.useFakeTimers());

    it('asks for a check and goes checking, then up to date on the answer, then idle 4 s later', () => {
      const asked = vi.fn();
      window.addEventListener('velmar:check-for-updates', asked);
      render(<AboutTab />);
      fireEvent.click(updateButton());
      window.removeEventListener('velmar:check-for-updates', asked);
      expect(asked).toHaveBeenCalledTimes(1);
      expect(updateButton()).toHaveTextContent('Checking…');
      expect(updateButton()).toBeDisabled();
      advance(1000);
      noUpdate();
      expect(updateButton()).toHaveTextContent("✓ You're on the latest version");
      advance(3999);
      expect(updateButton()).toHaveTextContent("You're on the latest version");
      advance(1);
      expect(updateButton()).toHaveTextContent('Check for updates');
      expect(updateButton()).toBeEnabled();
    });

    const giveUp: [string, number, string][] = [
      ['still checking just before 8 s', 7999, 'Checking…'],
      ['back to idle at 8 s without an answer', 8000, 'Check for updates'],
    ];
    it.each(giveUp)('%s', (_name, ms, want) => {
      render(<AboutTab />);
      fireEvent.click(updateButton());
      advance(ms);
      expect(updateButton()).toHaveTextContent(want);
    });

    it('the answer counts even when idle, and the give-up timer never cuts "up to date" short', () => {
      render(<AboutTab />);
      noUpdate();
      expect(updateButton()).toHaveTextContent("You're on the latest version");
      advance(4000);
      fireEvent.click(updateButton());
      advance(7000);
      noUpdate();
      // The 8 s timer of the click would fire here; up to date holds for its own 4 s.
      advance(2000);
      expect(updateButton()).toHaveTextContent("You're on the latest version");
      advance(2000);
      expect(updateButton()).toHaveTextContent('Check for updates');
    });

    it('stops listening when unmounted', () => {
      const { unmount } = render(<AboutTab />);
      unmount();
      expect(() => noUpdate()).not.toThrow();
      expect(vi.getTimerCount()).toBe(0);
    });
  });

  describe('CrashReportToggle', () => {
    const box = () => screen.getByRole('checkbox', { name: /Send anonymous crash reports/ }) as HTMLInputElement;
    const starts: [string | null, boolean][] = [
      [null, true],
      ['true', true],
      ['0', true],
      ['false', false],
    ];
    it.each(starts)('with %s stored it starts ticked: %s', (stored, ticked) => {
      if (stored !== null) localStorage.setItem('velmar.telemetry.enabled', stored);
      render(<AboutTab />);
      expect(box().checked).toBe(ticked);
    });

    it('unticking stores "false" and a fresh About page shows it unticked; ticking stores "true"', () => {
      const first = render(<AboutTab />);
      fireEvent.click(box());
      expect(localStorage.getItem('velmar.telemetry.enabled')).toBe('false');
      first.unmount();
      render(<AboutTab />);
      expect(box().checked).toBe(false);
      fireEvent.click(box());
      expect(localStorage.getItem('velmar.telemetry.enabled')).toBe('true');
    });
  });
});
