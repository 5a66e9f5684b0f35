// The Velmar IDE's dev-server plugin. In `vite` (dev) only: every HTML page gets the IDE's
// inspector script, unchanged, as the first element of its head, and the project's JSX elements
// carry their source line. A production build is left exactly as it would be without it.
import { INSPECTOR_BODY, INSPECTOR_PROTOCOL } from './inspector-body.js';
import { isProjectJsx, stampJsx } from './stamp.js';

export { INSPECTOR_BODY, INSPECTOR_PROTOCOL };

export default function velmarCanvas() {
  return [
    {
      name: 'velmar-canvas-vite',
      apply: 'serve',
      transformIndexHtml() {
        return [{ tag: 'script', children: INSPECTOR_BODY, injectTo: 'head-prepend' }];
      },
    },
    {
      name: 'velmar-canvas-vite:source',
      apply: 'serve',
      // Before the React plugin and esbuild turn the JSX into calls: positions are the file's own.
      enforce: 'pre',
      transform(code, id) {
        return isProjectJsx(id) ? stampJsx(code, id) : null;
      },
    },
  ];
}
