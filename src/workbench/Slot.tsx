import { PanelBoundary } from '../ui/PanelBoundary';
import { PANEL_LABELS, panels, type PanelName } from './features';

/** Renders a feature's panel, or nothing while that feature is missing; a fault stays inside it. */
export function Slot({ name }: { name: PanelName }) {
  const Panel = panels[name];
  return Panel ? (
    <PanelBoundary name={PANEL_LABELS[name]}>
      <Panel />
    </PanelBoundary>
  ) : null;
}
