import { clsx } from 'clsx';
import { useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { ProviderId } from '../ai/types';
import { useSettingsStore } from '../settings/useSettingsStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the wizard shows the same key refusal notice as the settings dialog
import { KeyRefusalNotice, keyStoreSentence } from '../settingsDialog/ApiKeysTab';
// eslint-disable-next-line import-x/no-restricted-paths -- the keyring's status is kept by the settings dialog's key store hook; no feature store holds it
import { refusedKey, useKeyStoreStatus } from '../settingsDialog/useKeyStoreStatus';
import { CheckIcon, SparklesIcon } from '../ui/Icon';
import { isMacPlatform, shortcutLabel } from '../ui/keys';

export type WizardStep = 1 | 2 | 3;
export type WizardPath = 'byo' | null;

export const WIZARD_STEPS = 3;

export const WELCOME_POINTS = [
  'Plan-first workflow with multi-agent orchestration.',
  'Patch guards catch silent deletions and hallucinations.',
  'Time Machine: every AI change is a recoverable checkpoint.',
  'Live preview, ship-to-production from inside the IDE.',
];

export const WIZARD_KEY_FIELDS: { id: ProviderId; label: string; placeholder: string; hint: string }[] = [
  {
    id: 'anthropic',
    label: 'Anthropic',
    placeholder: 'sk-ant-…',
    hint: 'Used for the Planner, Reviewer, Security, QA, and Verifier agents.',
  },
  { id: 'openai', label: 'OpenAI', placeholder: 'sk-…', hint: 'Used for the Implementer agent and inline completion.' },
];

export function doneLine(path: WizardPath): string {
  return path === 'byo'
    ? 'Your keys are saved. The agent team is ready to run.'
    : 'Velmar is ready. You can manage settings any time.';
}

/** The cards of the last step, with the shortcut labels of this platform. */
export function doneCards(key: (k: string) => string = shortcutLabel): { title: string; body: string }[] {
  return [
    {
      title: 'Open a folder',
      body: `Use the Explorer panel on the left, or press ${key('O')}. Velmar indexes the codebase in the background — usually under 10 seconds for medium repos.`,
    },
    {
      title: 'Try the Plan agent',
      body: 'Open the chat panel on the right. Describe what you want changed. Velmar plans → executes → reviews — every step visible.',
    },
    {
      title: 'Keyboard shortcuts',
      body: `${key('B')} toggles the side panel. ${key('Shift+W')} closes the workspace. ${key('O')} opens a folder.`,
    },
  ];
}

/** A typed key as stored: surrounding white space removed, nothing left meaning no key. */
export function storedKey(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

const hasKey = (v: string | null | undefined) => typeof v === 'string' && v.trim() !== '';

function Tile({ tone, children }: { tone: 'accent' | 'ok'; children: ReactNode }) {
  return (
    <div
      className={clsx(
        'flex h-12 w-12 items-center justify-center rounded-xl',
        tone === 'accent' ? 'bg-accent/15 text-accent' : 'bg-ok/15 text-ok',
      )}
    >
      {children}
    </div>
  );
}

function WelcomeStep() {
  return (
    <div className="flex flex-col items-center gap-4 text-center">
      <Tile tone="accent">
        <SparklesIcon size={24} />
      </Tile>
      <h2 className="text-[20px] text-ink-0">Welcome to Velmar</h2>
      <p className="max-w-[448px] text-ink-1">
        {welcomeLead()} A planner agent designs each change, an implementer writes the patch, and review / security / QA
        agents check it before anything touches your files.
      </p>
      <ul className="mt-2 flex flex-col gap-2 text-left">
        {WELCOME_POINTS.map((point) => (
          <li key={point} className="flex items-center gap-2 text-ink-1">
            <CheckIcon size={14} className="shrink-0 text-accent" />
            {point}
          </li>
        ))}
      </ul>
    </div>
  );
}

function WizardKeyField({ id, label, placeholder, hint }: (typeof WIZARD_KEY_FIELDS)[number]) {
  const value = useSettingsStore((s) => s.apiKeys[id]);
  return (
    <label className="flex flex-col gap-1.5" data-testid={`wizard-key-${id}`}>
      <span className="flex items-center justify-between">
        <span className="text-ink-1">{label}</span>
        {hasKey(value) && <span className="text-[11px] text-ok">✓ saved</span>}
      </span>
      <input
        type="password"
        aria-label={`${label} API key`}
        value={value ?? ''}
        placeholder={placeholder}
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        autoComplete="off"
        onChange={(e) => useSettingsStore.getState().setApiKeys({ [id]: storedKey(e.target.value) })}
        className="h-8 rounded border border-edge bg-bg-inset px-2 font-mono text-xs text-ink-0 outline-none placeholder:text-ink-2 focus:border-ink-2"
      />
      <span className="text-[10.5px] text-ink-2">{hint}</span>
    </label>
  );
}

function ApiKeysStep() {
  const apiKeys = useSettingsStore((s) => s.apiKeys);
  const stored = useKeyStoreStatus((s) => s.stored);
  const refusal = useKeyStoreStatus((s) => s.refusal);
  const refused = WIZARD_KEY_FIELDS.filter((f) => refusedKey(apiKeys, f.id, { stored, refusal }) !== null);
  return (
    <div className="flex flex-col gap-5">
      <h2 className="text-[15px] text-ink-0">Add your API keys</h2>
      <div className="flex flex-col gap-3 rounded-lg border border-edge bg-bg-0 px-4 py-4">
        {WIZARD_KEY_FIELDS.map((f) => (
          <WizardKeyField key={f.id} {...f} />
        ))}
        <p className="text-[11px] text-ink-2">
          One key is enough to get started — Velmar routes per-agent. Keys stay on this machine; nothing is sent to
          Velmar's servers. Once a key is in, click <span className="text-ink-1">Continue with my keys</span> below.
        </p>
      </div>
      {/* A keyring that refuses a key would otherwise lose it silently at the next start. */}
      {refusal && refused.length > 0 && (
        <KeyRefusalNotice
          names={refused.map((f) => f.label)}
          message={refusal.message}
          onRetry={() => useKeyStoreStatus.getState().retry()}
        />
      )}
      <p className="text-ink-2/70">{keyStoreSentence()} You can change them later in Settings → API Keys.</p>
    </div>
  );
}

function DoneStep({ path }: { path: WizardPath }) {
  return (
    <div className="flex flex-col items-center gap-4 text-center">
      <Tile tone="ok">
        <CheckIcon size={24} />
      </Tile>
      <h2 className="text-[20px] text-ink-0">You're all set</h2>
      <p className="text-ink-1">{doneLine(path)}</p>
      <div className="mt-2 flex w-full flex-col gap-3 text-left">
        {doneCards().map((c) => (
          <div key={c.title} className="rounded-lg border border-edge bg-bg-0 p-3">
            <div className="text-ink-0">{c.title}</div>
            <div className="mt-1 text-ink-2">{c.body}</div>
          </div>
        ))}
      </div>
    </div>
  );
}

/** The welcome's first sentence names the desktop it runs on. */
export function welcomeLead(mac: boolean = isMacPlatform()): string {
  return `An AI-native ${mac ? 'macOS' : 'Linux'} IDE.`;
}

const primary = 'rounded-md bg-accent px-4 py-1.5 font-semibold text-white hover:bg-accent/90';

function WizardBody() {
  const [step, setStep] = useState<WizardStep>(1);
  const [path, setPath] = useState<WizardPath>(null);
  const anyKey = useSettingsStore((s) => hasKey(s.apiKeys.anthropic) || hasKey(s.apiKeys.openai));

  return (
    <div
      data-testid="first-run-wizard"
      className="fixed inset-0 z-[200] flex items-center justify-center bg-black/60 backdrop-blur-sm"
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Welcome to Velmar"
        className="flex h-[560px] w-[680px] max-w-[92vw] flex-col overflow-hidden rounded-lg border border-edge bg-bg-1 text-xs shadow-2xl"
      >
        <div className="flex h-12 shrink-0 items-center justify-between border-b border-edge px-5">
          <div className="text-ink-2">
            Velmar <span className="text-ink-2/50">·</span> Step {step} of {WIZARD_STEPS}
          </div>
          <div className="flex gap-1" data-testid="wizard-progress">
            {[1, 2, 3].map((n) => (
              <span
                key={n}
                data-on={n <= step || undefined}
                className={clsx('h-1 w-8 rounded-full', n <= step ? 'bg-accent' : 'bg-bg-3')}
              />
            ))}
          </div>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto p-7">
          {step === 1 && <WelcomeStep />}
          {step === 2 && <ApiKeysStep />}
          {step === 3 && <DoneStep path={path} />}
        </div>
        <div className="flex h-14 shrink-0 items-center justify-between border-t border-edge px-5">
          <button
            type="button"
            disabled={step === 1}
            onClick={() => setStep((s) => (s > 1 ? ((s - 1) as WizardStep) : s))}
            className="text-ink-2 hover:text-ink-0 disabled:opacity-30 disabled:hover:text-ink-2"
          >
            ← Back
          </button>
          <div className="flex items-center gap-3">
            {step === 1 && (
              <button type="button" className={primary} onClick={() => setStep(2)}>
                Continue
              </button>
            )}
            {step === 2 && (
              <>
                <button
                  type="button"
                  className="text-ink-2 hover:text-ink-0"
                  onClick={() => {
                    setPath(null);
                    setStep(3);
                  }}
                >
                  Set up later
                </button>
                {anyKey && (
                  <button
                    type="button"
                    className="rounded-md border border-accent px-4 py-1.5 font-semibold text-accent hover:bg-accent/10"
                    onClick={() => {
                      setPath('byo');
                      setStep(3);
                    }}
                  >
                    Continue with my keys
                  </button>
                )}
              </>
            )}
            {step === 3 && (
              <button
                type="button"
                className={primary}
                onClick={() => useSettingsStore.getState().setOnboardingComplete(true)}
              >
                Get started
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

/** Covers the window while the loaded settings say onboarding is not complete; nothing otherwise. */
export function FirstRunWizard() {
  const shown = useSettingsStore((s) => s.hydrated && !s.onboardingComplete);
  // Mounted afresh each time it shows, so it starts at step 1 with no path chosen.
  return shown ? createPortal(<WizardBody />, document.body) : null;
}
