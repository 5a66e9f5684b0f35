import { clsx } from 'clsx';
import type { ComponentType } from 'react';
import {
  FolderIcon,
  GitBranchIcon,
  HelpCircleIcon,
  HistoryIcon,
  LightbulbIcon,
  NetworkIcon,
  RocketIcon,
  SearchIcon,
  SettingsIcon,
  SparklesIcon,
  type IconProps,
} from '../ui/Icon';
import { useSettingsDialogStore } from '../ui/useSettingsDialogStore';
import { featureActions } from './features';
import { VIEW_TITLES, viewTitle, type WorkbenchView } from './views';

export const ACTIVITY_VIEWS: readonly { id: WorkbenchView; Glyph: ComponentType<IconProps> }[] = [
  { id: 'explorer', Glyph: FolderIcon },
  { id: 'search', Glyph: SearchIcon },
  { id: 'git', Glyph: GitBranchIcon },
  { id: 'agents', Glyph: SparklesIcon },
  { id: 'history', Glyph: HistoryIcon },
  { id: 'ship', Glyph: RocketIcon },
  { id: 'architect', Glyph: NetworkIcon },
];

function BarButton({
  label,
  Glyph,
  active = false,
  onClick,
}: {
  label: string;
  Glyph: ComponentType<IconProps>;
  active?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active}
      onClick={onClick}
      className={clsx(
        'mb-1 flex h-10 w-10 shrink-0 items-center justify-center rounded transition-colors',
        active ? 'bg-bg-3 text-ink-0' : 'text-ink-2 hover:bg-bg-3 hover:text-ink-0',
      )}
    >
      <Glyph size={20} />
    </button>
  );
}

export function ActivityBar({
  value,
  onChange,
  sideShown = true,
}: {
  value: WorkbenchView;
  onChange: (view: WorkbenchView) => void;
  /** Whether the side panel's header stands beside the title, for a long title to run on over. */
  sideShown?: boolean;
}) {
  const openSettings = useSettingsDialogStore((s) => s.openTo);
  return (
    <div className="flex w-12 shrink-0 flex-col bg-bg-2">
      {/* A long title runs on over the side panel's header; with no side panel beside it, it would
          cover the editor's first tab, so it is clipped there. */}
      <div
        data-testid="view-title"
        title={sideShown ? undefined : viewTitle(value)}
        className={clsx(
          'flex h-9 shrink-0 items-center whitespace-nowrap border-b border-edge bg-bg-1 pl-3 text-xs text-ink-2',
          sideShown ? 'relative z-10 overflow-visible' : 'overflow-hidden',
        )}
        style={sideShown ? undefined : { overflow: 'hidden', textOverflow: 'clip' }}
      >
        {viewTitle(value)}
      </div>
      <nav aria-label="Views" className="flex min-h-0 flex-1 flex-col items-center border-r border-edge py-2">
        {ACTIVITY_VIEWS.map(({ id, Glyph }) => (
          <BarButton
            key={id}
            label={VIEW_TITLES[id]}
            Glyph={Glyph}
            active={id === value}
            onClick={() => onChange(id)}
          />
        ))}
        <div className="mt-auto" />
        <BarButton
          label="Genesis — paste a master prompt; 9 agents build your project foundation"
          Glyph={LightbulbIcon}
          onClick={() => featureActions.openGenesis?.()}
        />
        <BarButton
          label="Coach — help + suggestions for the current panel"
          Glyph={HelpCircleIcon}
          onClick={() => featureActions.openCoach?.('what')}
        />
        <BarButton label="Settings" Glyph={SettingsIcon} onClick={() => openSettings()} />
      </nav>
    </div>
  );
}
