// The This Project page's two writes to `.velmar/settings.json`; the store changes only after the file did.
import { saveProjectSettings, useProjectSettingsStore, type ProjectSettings } from '../ai/projectSettings';
import type { ProviderId } from '../ai/types';
import { showToast } from '../ui/useToastStore';

const TOAST_MS = 3000;

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The current settings with one provider's model set, or removed for null; routing rides along. */
export function withProjectModel(current: ProjectSettings, provider: ProviderId, id: string | null): ProjectSettings {
  const models = { ...(current.models ?? {}) };
  if (id) models[provider] = id;
  else delete models[provider];
  const next: ProjectSettings = { version: 1 };
  if (Object.keys(models).length) next.models = models;
  if (current.agentRouting) next.agentRouting = current.agentRouting;
  return next;
}

// The store holds one folder's settings; another's, or none yet, must never be written over this one's file.
const loadedFor = (root: string) => {
  const loaded = useProjectSettingsStore.getState().root;
  return loaded !== null && loaded.replace(/\/+$/, '') === root.replace(/\/+$/, '');
};

async function write(root: string, next: ProjectSettings, ok: { title: string; body: string }, failTitle: string) {
  if (!loadedFor(root)) {
    showToast({
      tone: 'danger',
      title: failTitle,
      body: 'The settings of this folder have not been read yet; try again in a moment.',
    });
    return;
  }
  try {
    await saveProjectSettings(root, next);
    if (loadedFor(root)) useProjectSettingsStore.getState().setSettings(next);
    showToast({ tone: 'ok', title: ok.title, body: ok.body, ttl_ms: TOAST_MS });
  } catch (err) {
    showToast({ tone: 'danger', title: failTitle, body: messageOf(err) });
  }
}

export function saveProjectModel(root: string, provider: ProviderId, id: string | null): Promise<void> {
  const next = withProjectModel(useProjectSettingsStore.getState().settings, provider, id);
  return write(
    root,
    next,
    {
      title: id ? 'Project model override saved' : 'Project model override cleared',
      body: '.velmar/settings.json updated.',
    },
    "Couldn't save project setting",
  );
}

export function clearProjectOverrides(root: string): Promise<void> {
  return write(
    root,
    { version: 1 },
    { title: 'Project overrides cleared', body: '.velmar/settings.json reset to defaults.' },
    "Couldn't clear project settings",
  );
}
