import { clsx } from 'clsx';
import type { ComponentType } from 'react';
import { createPortal } from 'react-dom';
import { APP_VERSION_LABEL } from '../settings/useSettingsStore';
import {
  FileIcon,
  FolderOpenIcon,
  InfoIcon,
  KeyIcon,
  PaletteIcon,
  SparklesIcon,
  UserIcon,
  XIcon,
  type IconProps,
} from '../ui/Icon';
import { PanelBoundary } from '../ui/PanelBoundary';
import { useSettingsDialogStore, type SettingsTab } from '../ui/useSettingsDialogStore';
import { AboutTab } from './AboutTab';
import { ApiKeysTab } from './ApiKeysTab';
import { AppearanceTab } from './AppearanceTab';
import { ModelsTab } from './ModelsTab';
import { PersonalStyleTab } from './PersonalStyleTab';
import { ProjectTab } from './ProjectTab';
// eslint-disable-next-line import-x/no-restricted-paths -- the settings dialog hosts the secret variables' tab
import { EnvVarsTab } from '../secrets/EnvVarsTab';
import { StandardsTab } from './StandardsTab';

interface TabSpec {
  id: SettingsTab;
  label: string;
  icon: ComponentType<IconProps>;
  title: string;
}

export const SETTINGS_TABS: readonly TabSpec[] = [
  { id: 'apiKeys', label: 'API Keys', icon: KeyIcon, title: 'API Keys' },
  { id: 'envVars', label: 'Env Vars', icon: KeyIcon, title: 'Env Vars (per workspace)' },
  { id: 'models', label: 'Models', icon: SparklesIcon, title: 'AI Models' },
  { id: 'project', label: 'This Project', icon: FolderOpenIcon, title: 'This Project' },
  { id: 'standards', label: 'Standards', icon: FileIcon, title: 'Team Standards' },
  { id: 'personalStyle', label: 'Personal Style', icon: UserIcon, title: 'Personal Style' },
  { id: 'theme', label: 'Theme', icon: PaletteIcon, title: 'Appearance' },
  { id: 'about', label: 'About', icon: InfoIcon, title: 'About Velmar' },
];

/**
 * The page of a tab, or nothing while it has not landed (such a tab stays out of the column).
 * Looked up at render time: the workbench's registry imports this module and a page imports the
 * registry back, so the pages may not be touched while the modules are still loading.
 */
export function settingsTabPage(tab: SettingsTab): ComponentType | undefined {
  switch (tab) {
    case 'apiKeys':
      return ApiKeysTab;
    case 'models':
      return ModelsTab;
    case 'project':
      return ProjectTab;
    case 'standards':
      return StandardsTab;
    case 'personalStyle':
      return PersonalStyleTab;
    case 'theme':
      return AppearanceTab;
    case 'envVars':
      return EnvVarsTab;
    case 'about':
      return AboutTab;
    default:
      return undefined;
  }
}

export function settingsTabTitle(tab: SettingsTab): string {
  return SETTINGS_TABS.find((t) => t.id === tab)?.title ?? '';
}

export interface SettingsTabButtonProps {
  id: SettingsTab;
  label: string;
  icon: ComponentType<IconProps>;
  active: SettingsTab;
  onSelect: (tab: SettingsTab) => void;
}

export function SettingsTabButton({ id, label, icon: Glyph, active, onSelect }: SettingsTabButtonProps) {
  const current = id === active;
  return (
    <button
      type="button"
      aria-current={current ? 'page' : undefined}
      onClick={() => onSelect(id)}
      className={clsx(
        'flex w-full items-center gap-2 rounded px-2 py-1.5 text-left transition-transform active:scale-[0.98]',
        current ? 'bg-bg-3 text-ink-0' : 'text-ink-1 hover:bg-bg-2 hover:text-ink-0',
      )}
    >
      <Glyph size={14} className="text-ink-2" />
      {label}
    </button>
  );
}

export function SettingsDialog() {
  const open = useSettingsDialogStore((s) => s.open);
  const tab = useSettingsDialogStore((s) => s.tab);
  const close = useSettingsDialogStore((s) => s.close);
  const setTab = useSettingsDialogStore((s) => s.setTab);

  if (!open) return null;
  const Page = settingsTabPage(tab);
  const title = settingsTabTitle(tab);

  return createPortal(
    <div
      data-testid="settings-backdrop"
      className="fixed inset-0 z-[100] flex items-center justify-center bg-black/40 backdrop-blur-[4px]"
      onMouseDown={(e) => {
        // Only a press that starts on the backdrop itself closes; a drag out of the box does not.
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Settings"
        className="flex h-[600px] w-[820px] max-w-[92vw] overflow-hidden rounded-lg border border-edge bg-bg-1 text-xs shadow-2xl"
      >
        <nav
          aria-label="Settings tabs"
          className="flex w-44 shrink-0 flex-col gap-0.5 border-r border-edge bg-bg-inset/40 p-2"
        >
          <div className="px-2 pb-1 text-ink-2">Settings</div>
          {SETTINGS_TABS.filter((t) => settingsTabPage(t.id)).map((t) => (
            <SettingsTabButton key={t.id} id={t.id} label={t.label} icon={t.icon} active={tab} onSelect={setTab} />
          ))}
          <div className="mt-auto px-2 text-ink-2/60">{APP_VERSION_LABEL}</div>
        </nav>
        <div className="flex min-w-0 flex-1 flex-col">
          <div className="flex h-10 shrink-0 items-center justify-between border-b border-edge px-4">
            <h2 className="text-sm text-ink-0">{title}</h2>
            <button
              type="button"
              title="Close"
              aria-label="Close"
              onClick={close}
              className="flex h-7 w-7 items-center justify-center rounded text-ink-2 hover:bg-bg-2 hover:text-ink-0"
            >
              <XIcon size={16} />
            </button>
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto p-5">
            {Page && (
              <PanelBoundary key={tab} name={`The ${title} tab`}>
                <Page />
              </PanelBoundary>
            )}
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
