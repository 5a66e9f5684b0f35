import { useEffect, useState } from 'react';
import { hostCommands } from '../lib/hostCommands';
import { SparklesIcon, XIcon } from '../ui/Icon';
import { showToast, useToastStore } from '../ui/useToastStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { under } from './paths';
import { STANDARDS_PATH, ensureStandardsFile } from './standards';

export const STANDARDS_BANNER_KEY_PREFIX = 'velmar:standards-banner-dismissed:';

type BannerState = 'hidden' | 'visible' | 'creating';

function dismissed(root: string): boolean {
  try {
    return localStorage.getItem(STANDARDS_BANNER_KEY_PREFIX + root) === '1';
  } catch {
    return false;
  }
}

export function StandardsBanner() {
  const root = useWorkspaceStore((s) => s.root);
  const [state, setState] = useState<BannerState>('hidden');

  useEffect(() => {
    setState('hidden');
    if (!root || dismissed(root)) return;
    let current = true;
    hostCommands.readFile(under(root, STANDARDS_PATH)).then(
      () => current && setState('hidden'),
      () => current && setState('visible'),
    );
    return () => {
      current = false;
    };
  }, [root]);

  const shown = state !== 'hidden' && !!root;
  // The first of the greetings: the others wait until it is answered.
  useEffect(() => (shown ? useToastStore.getState().holdGreetings() : undefined), [shown]);

  if (!shown) return null;
  const creating = state === 'creating';
  const notNow = () => {
    try {
      localStorage.setItem(STANDARDS_BANNER_KEY_PREFIX + root, '1');
    } catch {
      // Not remembered: the banner simply comes back next time.
    }
    setState('hidden');
  };
  const create = async () => {
    setState('creating');
    const result = await ensureStandardsFile();
    if (result.kind === 'error') {
      showToast({ tone: 'danger', title: "Couldn't open standards file", body: result.reason ?? '' });
      setState('visible');
      return;
    }
    setState('hidden');
  };

  return (
    <div
      role="status"
      className="fixed bottom-8 left-14 z-[85] flex w-80 gap-2 rounded-lg border border-edge bg-bg-1 p-3 text-xs shadow-xl"
    >
      <SparklesIcon size={16} className="mt-0.5 shrink-0 text-accent" />
      <div className="min-w-0 flex-1">
        <div className="font-medium text-ink-0">Make Velmar follow your team's rules</div>
        <div className="pt-0.5 text-ink-2">
          Create <span className="font-mono">{STANDARDS_PATH}</span> and every agent on every run will follow your
          conventions.
        </div>
        <div className="flex gap-2 pt-2">
          <button
            type="button"
            disabled={creating}
            onClick={() => void create()}
            className="rounded bg-accent px-2.5 py-1 text-white hover:bg-accent/90 disabled:opacity-60"
          >
            {creating ? 'Creating…' : 'Create standards'}
          </button>
          <button
            type="button"
            disabled={creating}
            onClick={notNow}
            className="rounded border border-edge px-2.5 py-1 text-ink-0 hover:bg-bg-2 disabled:opacity-60"
          >
            Not now
          </button>
        </div>
      </div>
      <button
        type="button"
        aria-label="Dismiss"
        disabled={creating}
        onClick={notNow}
        className="self-start text-ink-2 hover:text-ink-0 disabled:opacity-60"
      >
        <XIcon size={14} />
      </button>
    </div>
  );
}
