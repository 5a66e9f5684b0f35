// The React 18 fixture served without the plugin: its React and a hand-pasted copy of the
// inspector script in the page's head, as a user without the plugin would paste it. No element
// carries a source stamp, so picks must find their source through React's own records.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { INSPECTOR_BODY } from '../../packages/velmar-canvas-vite/inspector-body.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'react18-app');
const require = createRequire(join(root, 'package.json'));
const { default: react } = await import(pathToFileURL(require.resolve('@vitejs/plugin-react')).href);

export default {
  root,
  // Its own optimizer cache: it runs beside the fixture's usual dev server, which owns the default one.
  cacheDir: join(root, 'node_modules', '.vite-pasted'),
  plugins: [
    react(),
    {
      name: 'pasted-inspector',
      transformIndexHtml: (html) => html.replace('<head>', () => '<head>\n    <script>' + INSPECTOR_BODY + '</script>'),
    },
  ],
};
