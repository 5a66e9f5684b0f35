export type WorkbenchView = 'explorer' | 'search' | 'git' | 'agents' | 'history' | 'ship' | 'architect';

export const VIEW_TITLES: Readonly<Record<WorkbenchView, string>> = {
  explorer: 'Explorer',
  search: 'Search',
  git: 'Source Control',
  agents: 'Agents',
  history: 'Time Machine',
  ship: 'Ship',
  architect: 'Architect',
};

export const viewTitle = (view: WorkbenchView) => VIEW_TITLES[view];

export function isWorkbenchView(value: unknown): value is WorkbenchView {
  return typeof value === 'string' && Object.hasOwn(VIEW_TITLES, value);
}
