// What the page takes from the host's settings record. The host keeps any string and any shape a
// hand edit or an older or newer release left there, so each field is checked here: a value the
// page cannot use is dropped with a warning and its default used instead, and nothing throws.
import { isProviderId } from '../ai/types';
import { DEFAULT_MODELS } from '../settings/useSettingsStore';
import { createLogger } from '../lib/logger';
import type { Settings, WindowSettings } from './storage';

const log = createLogger('settings');

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isWholeDays = (v: unknown): v is number => isFiniteNumber(v) && Number.isInteger(v) && v >= 0;

type Warn = (field: string, value: unknown) => void;

function optString(v: unknown, field: string, warn: Warn): string | null {
  if (v === null || v === undefined || typeof v === 'string') return v ?? null;
  warn(field, v);
  return null;
}

function bool(v: unknown, field: string, fallback: boolean, warn: Warn): boolean {
  if (typeof v === 'boolean') return v;
  if (v !== undefined) warn(field, v);
  return fallback;
}

function strings(v: unknown, field: string, warn: Warn): string[] {
  if (v === undefined) return [];
  if (!Array.isArray(v)) {
    warn(field, v);
    return [];
  }
  const kept = v.filter((s): s is string => typeof s === 'string');
  if (kept.length !== v.length)
    warn(
      field,
      v.filter((s) => typeof s !== 'string'),
    );
  return kept;
}

function record(v: unknown, field: string, warn: Warn): Record<string, unknown> {
  if (isRecord(v)) return v;
  if (v !== undefined && v !== null) warn(field, v);
  return {};
}

// Keys the page does not know yet (a newer release's window state, say) stay as they were, so the
// record saved back does not lose them.
function readWindow(v: unknown, warn: Warn): WindowSettings {
  const w = record(v, 'window', warn);
  const size = (key: 'width' | 'height') => {
    if (isFiniteNumber(w[key]) && w[key] >= 0) return w[key];
    if (w[key] !== undefined && w[key] !== null) warn(`window.${key}`, w[key]);
    return 0;
  };
  const place = (key: 'x' | 'y') => {
    if (isFiniteNumber(w[key])) return w[key];
    if (w[key] !== undefined && w[key] !== null) warn(`window.${key}`, w[key]);
    return null;
  };
  return { ...w, width: size('width'), height: size('height'), x: place('x'), y: place('y') };
}

function readRouting(v: unknown, warn: Warn): Settings['agent_routing'] {
  const out: Settings['agent_routing'] = {};
  for (const [slot, pin] of Object.entries(record(v, 'agent_routing', warn))) {
    if (isRecord(pin) && isProviderId(pin.provider) && typeof pin.model === 'string' && pin.model !== '') {
      out[slot] = { provider: pin.provider, model: pin.model };
    } else {
      warn(`agent_routing.${slot}`, pin);
    }
  }
  return out;
}

function readNicknames(v: unknown, warn: Warn): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [slot, name] of Object.entries(record(v, 'agent_nicknames', warn))) {
    if (typeof name === 'string') out[slot] = name;
    else warn(`agent_nicknames.${slot}`, name);
  }
  return out;
}

/** The settings record as the page can use it, whatever value the host answered. */
export function readSettings(value: unknown): Settings {
  const warn: Warn = (field, dropped) => log.warn(`settings: ignored the stored ${field}`, dropped);
  const s = record(value, 'record', warn);
  const editor = record(s.editor, 'editor', warn);
  const agents = record(s.agents, 'agents', warn);
  const theme = record(s.theme, 'theme', warn);
  const keys = record(s.api_keys, 'api_keys', warn);
  const models = record(s.models, 'models', warn);
  const model = (provider: 'anthropic' | 'openai') => {
    const m = models[provider];
    if (typeof m === 'string' && m !== '') return m;
    if (m !== undefined && m !== '') warn(`models.${provider}`, m);
    return DEFAULT_MODELS[provider];
  };
  let retention: number | null = null;
  if (isWholeDays(s.checkpoint_retention_days)) retention = s.checkpoint_retention_days;
  else if (s.checkpoint_retention_days !== undefined && s.checkpoint_retention_days !== null)
    warn('checkpoint_retention_days', s.checkpoint_retention_days);
  const mode = typeof theme.mode === 'string' && theme.mode !== '' ? theme.mode : 'dark';
  if (theme.mode !== undefined && mode !== theme.mode) warn('theme.mode', theme.mode);

  return {
    workspace_root: optString(s.workspace_root, 'workspace_root', warn),
    window: readWindow(s.window, warn),
    editor: {
      open_paths: strings(editor.open_paths, 'editor.open_paths', warn),
      active_path: optString(editor.active_path, 'editor.active_path', warn),
    },
    agents: {
      reviewer: bool(agents.reviewer, 'agents.reviewer', true, warn),
      security: bool(agents.security, 'agents.security', true, warn),
      qa: bool(agents.qa, 'agents.qa', true, warn),
    },
    theme: { mode },
    api_keys: {
      anthropic: optString(keys.anthropic, 'api_keys.anthropic', warn),
      openai: optString(keys.openai, 'api_keys.openai', warn),
    },
    models: { anthropic: model('anthropic'), openai: model('openai') },
    agent_routing: readRouting(s.agent_routing, warn),
    agent_nicknames: readNicknames(s.agent_nicknames, warn),
    onboarding_complete: bool(s.onboarding_complete, 'onboarding_complete', false, warn),
    tour_completed: bool(s.tour_completed, 'tour_completed', false, warn),
    onboarded_workspaces: strings(s.onboarded_workspaces, 'onboarded_workspaces', warn),
    tour_prompted_workspaces: strings(s.tour_prompted_workspaces, 'tour_prompted_workspaces', warn),
    checkpoint_retention_days: retention,
  };
}
