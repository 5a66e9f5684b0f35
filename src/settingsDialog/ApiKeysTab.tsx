import { clsx } from 'clsx';
import { useEffect, useRef, useState } from 'react';
import { ownKeyFrom } from '../ai/routing';
import type { ProviderId } from '../ai/types';
import { useSettingsStore } from '../settings/useSettingsStore';
import { EyeIcon, EyeOffIcon } from '../ui/Icon';
import { isMacPlatform } from '../ui/keys';
import { maskApiKey } from './maskApiKey';
import { refusedKey, useKeyStoreStatus } from './useKeyStoreStatus';

export interface ApiKeyInputProps {
  label: string;
  sublabel: string;
  value: string | null;
  onChange: (value: string | null) => void;
  placeholder: string;
  keyPageUrl: string;
}

export function ApiKeyInput({ label, sublabel, value, onChange, placeholder, keyPageUrl }: ApiKeyInputProps) {
  const [editing, setEditing] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const asInput = editing || revealed || !value;

  useEffect(() => {
    // Only a click on the masked key moves the focus; revealing alone leaves it where it was.
    if (editing && document.activeElement !== input.current) input.current?.focus();
  }, [editing]);

  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between">
        <span className="text-ink-0">{label}</span>
        <a href={keyPageUrl} target="_blank" rel="noreferrer" className="text-xs text-accent hover:underline">
          Get a key →
        </a>
      </div>
      <div className="text-xs text-ink-2">{sublabel}</div>
      <div className="flex items-center gap-2">
        {asInput ? (
          <input
            ref={input}
            type={revealed ? 'text' : 'password'}
            aria-label={`${label} API key`}
            value={value ?? ''}
            placeholder={placeholder}
            autoComplete="off"
            spellCheck={false}
            onFocus={() => setEditing(true)}
            onBlur={() => setEditing(false)}
            onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
            className="h-8 min-w-0 flex-1 rounded border border-edge bg-bg-inset px-2 py-1.5 font-mono text-xs text-ink-0 outline-none placeholder:text-ink-2 focus:border-ink-2"
          />
        ) : (
          <button
            type="button"
            title="Click to edit"
            aria-label={`${label} API key`}
            onClick={() => setEditing(true)}
            className="h-8 min-w-0 flex-1 truncate rounded border border-edge bg-bg-inset px-2 py-1.5 text-left font-mono text-xs text-ink-1 hover:bg-bg-2"
          >
            {maskApiKey(value)}
          </button>
        )}
        <button
          type="button"
          title={revealed ? 'Hide' : 'Show'}
          aria-label={revealed ? 'Hide' : 'Show'}
          aria-pressed={revealed}
          onClick={() => setRevealed((r) => !r)}
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded border border-edge text-ink-2 hover:bg-bg-2 hover:text-ink-0"
        >
          {revealed ? <EyeOffIcon size={14} /> : <EyeIcon size={14} />}
        </button>
        {value ? (
          <button
            type="button"
            title="Remove key"
            onClick={() => onChange(null)}
            className="h-8 shrink-0 rounded border border-edge px-3 text-xs text-ink-2 hover:text-danger"
          >
            Clear
          </button>
        ) : null}
      </div>
    </div>
  );
}

export function ProviderRoutingLine({
  name,
  configured,
  refused = false,
}: {
  name: string;
  configured: boolean;
  refused?: boolean;
}) {
  return (
    <div className="flex items-center justify-between py-1 text-xs" data-testid={`routing-${name}`}>
      <span className="text-ink-1">{name}</span>
      <span className="flex items-center gap-1.5 text-ink-2">
        <span className={clsx('h-1.5 w-1.5 rounded-full', configured && !refused ? 'bg-ok' : 'bg-warn')} />
        {refused
          ? 'key not saved — the keyring refused it'
          : configured
            ? `direct to ${name} (your key)`
            : 'not ready — paste a key'}
      </span>
    </div>
  );
}

/** The keyring's refusal, with its reason and the one way to be asked again. */
export function KeyRefusalNotice({
  names,
  message,
  onRetry,
}: {
  names: string[];
  message: string;
  onRetry: () => void;
}) {
  return (
    <div role="alert" className="flex flex-col gap-2 rounded border border-warn/60 bg-warn/10 p-3 text-xs text-ink-1">
      <div>
        <span className="text-warn">Not saved:</span> the system keyring did not store the {names.join(' and ')} key (
        {message}). It is not kept after Velmar quits, and Velmar will not ask the keyring again until you change a key
        or try again.
      </div>
      <div>
        <button
          type="button"
          onClick={onRetry}
          className="rounded border border-edge px-3 py-1 text-xs text-ink-0 hover:bg-bg-2"
        >
          Try again
        </button>
      </div>
    </div>
  );
}

/** Where the keys live, named as the user's own system names it. */
export function keyStoreSentence(mac: boolean = isMacPlatform()): string {
  return mac
    ? 'Keys are kept in the macOS Keychain and sent only to the provider they belong to.'
    : 'Keys are kept in the system keyring and sent only to the provider they belong to.';
}

const PROVIDERS: { id: ProviderId; name: string; sublabel: string; placeholder: string; url: string }[] = [
  {
    id: 'anthropic',
    name: 'Anthropic',
    sublabel: 'Used for the Planner and Reviewer agents (Claude).',
    placeholder: 'sk-ant-…',
    url: 'https://console.anthropic.com/settings/keys',
  },
  {
    id: 'openai',
    name: 'OpenAI',
    sublabel: 'Used for the Implementer agent, semantic search, and inline completion (gpt-4o family).',
    placeholder: 'sk-…',
    url: 'https://platform.openai.com/api-keys',
  },
];

export function ApiKeysTab() {
  const apiKeys = useSettingsStore((s) => s.apiKeys);
  const setApiKeys = useSettingsStore((s) => s.setApiKeys);
  const stored = useKeyStoreStatus((s) => s.stored);
  const refusal = useKeyStoreStatus((s) => s.refusal);
  const refused = PROVIDERS.filter((p) => refusedKey(apiKeys, p.id, { stored, refusal }) !== null);

  return (
    <div className="flex flex-col gap-5">
      <div className="rounded border border-edge bg-bg-inset/60 p-3 text-xs text-ink-2">
        BYO keys stay on your machine — never proxied or logged. {keyStoreSentence()}
      </div>
      <div className="rounded border border-edge bg-bg-inset/30 p-3">
        <div className="mb-1 text-ink-2">Current routing</div>
        {PROVIDERS.map((p) => (
          // The same rule as the adapters' key source, read from the subscribed keys.
          <ProviderRoutingLine
            key={p.id}
            name={p.name}
            configured={ownKeyFrom(apiKeys, p.id) !== undefined}
            refused={refused.includes(p)}
          />
        ))}
      </div>
      {refusal && refused.length > 0 && (
        <KeyRefusalNotice
          names={refused.map((p) => p.name)}
          message={refusal.message}
          onRetry={() => useKeyStoreStatus.getState().retry()}
        />
      )}
      {PROVIDERS.map((p) => (
        <ApiKeyInput
          key={p.id}
          label={p.name}
          sublabel={p.sublabel}
          value={apiKeys[p.id]}
          onChange={(v) => setApiKeys({ [p.id]: v })}
          placeholder={p.placeholder}
          keyPageUrl={p.url}
        />
      ))}
      <div className="rounded border border-edge bg-bg-inset/30 p-3 text-xs text-ink-2">
        Looking for the model picker? It moved to <span className="text-ink-0">Settings → Models</span> for visibility.
      </div>
    </div>
  );
}
