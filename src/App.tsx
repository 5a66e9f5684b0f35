import { useBootstrap } from './bootstrap/useBootstrap';
import { Workbench } from './workbench/Workbench';

// The UI-wide hooks run first, in a fixed order; the workbench renders with the stores' initial
// state and fills in as the bootstrap restores them.
export default function App() {
  useBootstrap();
  return <Workbench />;
}
