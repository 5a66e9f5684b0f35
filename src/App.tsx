import { useBootstrap } from './bootstrap/useBootstrap';
import { useDriftWatcher } from './knowledge/drift';
import { usePaletteShortcut } from './quickOpen/usePaletteShortcut';
import { useRenameShortcut } from './rename/useRenameShortcut';
import { Workbench } from './workbench/Workbench';
import { useCloseGuard } from './workspace/closeGuard';
import { useFsWatcher } from './workspace/useFsWatcher';

// The UI-wide hooks run first, in a fixed order; the workbench renders with the stores' initial
// state and fills in as the bootstrap restores them.
export default function App() {
  useBootstrap();
  useFsWatcher();
  useDriftWatcher();
  useCloseGuard();
  usePaletteShortcut();
  useRenameShortcut();
  return <Workbench />;
}
