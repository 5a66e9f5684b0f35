import { clsx } from 'clsx';
import { useEffect, useState, type ReactNode } from 'react';
import { APP_VERSION_LABEL, isTelemetryEnabled, setTelemetryEnabled } from '../settings/useSettingsStore';
import { useSettingsDialogStore } from '../ui/useSettingsDialogStore';
import { isMacPlatform } from '../ui/keys';

/** A check that finds an update hands over to the update notice, which never answers here. */
export const CHECK_GIVE_UP_MS = 8000;
export const UP_TO_DATE_SHOWN_MS = 4000;

type CheckState = 'idle' | 'checking' | 'upToDate';

const BUTTON = 'rounded border border-edge px-3 py-1 text-xs text-ink-1 hover:bg-bg-2 hover:text-ink-0';

function Box({ children }: { children: ReactNode }) {
  return <div className="rounded border border-edge bg-bg-inset p-3">{children}</div>;
}

export function UpdateCheckButton() {
  const [state, setState] = useState<CheckState>('idle');

  useEffect(() => {
    const onNone = () => setState('upToDate');
    window.addEventListener('velmar:no-update-available', onNone);
    return () => window.removeEventListener('velmar:no-update-available', onNone);
  }, []);

  useEffect(() => {
    if (state === 'checking') {
      const timer = setTimeout(() => setState((s) => (s === 'checking' ? 'idle' : s)), CHECK_GIVE_UP_MS);
      return () => clearTimeout(timer);
    }
    if (state === 'upToDate') {
      const timer = setTimeout(() => setState('idle'), UP_TO_DATE_SHOWN_MS);
      return () => clearTimeout(timer);
    }
  }, [state]);

  const check = () => {
    setState('checking');
    window.dispatchEvent(new Event('velmar:check-for-updates'));
  };

  return (
    <Box>
      <div className="text-ink-0">Software updates</div>
      <div className="mb-2 text-xs text-ink-2">
        Velmar checks automatically on launch and every 6 hours. Use this button to check right now.
      </div>
      <button
        type="button"
        disabled={state === 'checking'}
        onClick={check}
        className={clsx(BUTTON, 'disabled:opacity-60')}
      >
        {state === 'idle' ? 'Check for updates' : state === 'checking' ? 'Checking…' : "✓ You're on the latest version"}
      </button>
    </Box>
  );
}

export function CrashReportToggle() {
  const [enabled, setEnabled] = useState(isTelemetryEnabled);
  return (
    <Box>
      <label className="flex cursor-pointer items-start gap-2">
        <input
          type="checkbox"
          checked={enabled}
          onChange={(e) => {
            setEnabled(e.target.checked);
            setTelemetryEnabled(e.target.checked);
          }}
          className="mt-0.5 h-3.5 w-3.5 shrink-0 accent-accent"
        />
        <span>
          <span className="block text-ink-0">Send anonymous crash reports</span>
          <span className="block text-xs text-ink-2">
            Helps us fix bugs faster. Stack traces only — no file contents, no API keys, no chat messages. File paths
            are redacted to basename. Takes effect on next launch.
          </span>
        </span>
      </label>
    </Box>
  );
}

export function AboutTab() {
  const close = useSettingsDialogStore((s) => s.close);
  return (
    <div className="flex flex-col gap-4">
      <div>
        <div className="text-lg text-ink-0">Velmar</div>
        <div className="text-xs text-ink-2">
          AI-native {isMacPlatform() ? 'macOS' : 'Linux'} IDE · {APP_VERSION_LABEL}
        </div>
      </div>
      <div className="text-xs text-ink-1">
        A planner agent designs each change, an implementer writes the patch, and review/security/QA agents check it
        before anything touches your files. Built for shipping production code, not just typing it.
      </div>
      <Box>
        <div className="text-ink-0">Welcome tour</div>
        <div className="mb-2 text-xs text-ink-2">Re-watch the 5-slide intro to Velmar&apos;s killer features.</div>
        <button
          type="button"
          className={BUTTON}
          onClick={() => {
            close();
            window.dispatchEvent(new Event('velmar:open-welcome-tour'));
          }}
        >
          Show welcome tour
        </button>
      </Box>
      <UpdateCheckButton />
      <CrashReportToggle />
    </div>
  );
}
