// The workspace's own model choices in `.velmar/settings.json`, meant to be committed.
import { create } from 'zustand';
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { isProviderId, type RoutingEntry } from './types';

export interface ProjectSettings {
  version: 1;
  models?: { anthropic?: string; openai?: string };
  agentRouting?: Record<string, RoutingEntry>;
}

export const DEFAULT_PROJECT_SETTINGS: ProjectSettings = Object.freeze({ version: 1 }) as ProjectSettings;
export const PROJECT_SETTINGS_PATH = '.velmar/settings.json';

const log = createLogger('projectSettings');

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';
const trimRoot = (root: string) => root.replace(/\/+$/, '');

export const projectSettingsPath = (root: string) => `${trimRoot(root)}/${PROJECT_SETTINGS_PATH}`;

export function normalizeProjectSettings(value: unknown): ProjectSettings {
  const out: ProjectSettings = { version: 1 };
  if (!isObject(value)) return out;
  if (isObject(value.models)) {
    const models: NonNullable<ProjectSettings['models']> = {};
    if (nonEmpty(value.models.anthropic)) models.anthropic = value.models.anthropic;
    if (nonEmpty(value.models.openai)) models.openai = value.models.openai;
    if (Object.keys(models).length) out.models = models;
  }
  if (isObject(value.agentRouting)) {
    const routing: Record<string, RoutingEntry> = {};
    for (const [slot, entry] of Object.entries(value.agentRouting)) {
      if (isObject(entry) && isProviderId(entry.provider) && nonEmpty(entry.model)) {
        routing[slot] = { provider: entry.provider, model: entry.model };
      }
    }
    if (Object.keys(routing).length) out.agentRouting = routing;
  }
  return out;
}

export function hasProjectOverrides(settings: ProjectSettings): boolean {
  return !!(settings.models?.anthropic || settings.models?.openai || Object.keys(settings.agentRouting ?? {}).length);
}

export async function loadProjectSettings(root: string): Promise<ProjectSettings> {
  const path = projectSettingsPath(root);
  try {
    if (!(await hostCommands.pathExists(path))) return DEFAULT_PROJECT_SETTINGS;
  } catch {
    return DEFAULT_PROJECT_SETTINGS;
  }
  try {
    return normalizeProjectSettings(JSON.parse(await hostCommands.readFile(path)));
  } catch (err) {
    log.warn(`failed to parse ${PROJECT_SETTINGS_PATH}; using defaults`, err);
    return DEFAULT_PROJECT_SETTINGS;
  }
}

export async function saveProjectSettings(root: string, settings: ProjectSettings): Promise<void> {
  try {
    await hostCommands.createDirUnscoped(`${trimRoot(root)}/.velmar`);
  } catch {
    // It usually exists already; the write below tells of any real problem.
  }
  await hostCommands.writeFileAtomic(
    projectSettingsPath(root),
    `${JSON.stringify(normalizeProjectSettings(settings), null, 2)}\n`,
  );
}

interface ProjectSettingsState {
  root: string | null;
  settings: ProjectSettings;
  setLoaded(root: string, settings: ProjectSettings): void;
  setSettings(settings: ProjectSettings): void;
  clear(): void;
}

export const useProjectSettingsStore = create<ProjectSettingsState>()((set) => ({
  root: null,
  settings: DEFAULT_PROJECT_SETTINGS,
  setLoaded: (root, settings) => set({ root, settings }),
  setSettings: (settings) => set({ settings }),
  clear: () => set({ root: null, settings: DEFAULT_PROJECT_SETTINGS }),
}));
