// Whether the open project's dev server carries the plugin that lets Edit UI reach its pages.
import { hostCommands } from '../lib/hostCommands';

export const CANVAS_PLUGIN = 'velmar-canvas-vite';

const VITE_CONFIGS = [
  'vite.config.ts',
  'vite.config.js',
  'vite.config.mts',
  'vite.config.mjs',
  'vite.config.cts',
  'vite.config.cjs',
];

/**
 * What the project lacks for Edit UI, for a person; empty when nothing is missing. The config is
 * what loads the plugin; the dependency matters when the config names the package itself
 * rather than a path to it.
 */
export function missingCanvasParts(packageJson: string | null, viteConfig: string | null): string[] {
  let listed: boolean;
  try {
    const pkg = packageJson === null ? null : (JSON.parse(packageJson) as Record<string, unknown> | null);
    listed = ['dependencies', 'devDependencies'].some((k) => {
      const deps = pkg?.[k];
      return typeof deps === 'object' && deps !== null && Object.hasOwn(deps, CANVAS_PLUGIN);
    });
  } catch {
    listed = false;
  }
  const used = viteConfig !== null && viteConfig.includes(CANVAS_PLUGIN);
  const byName = viteConfig !== null && new RegExp(`(['"])${CANVAS_PLUGIN}\\1`).test(viteConfig);
  const missing: string[] = [];
  if (!listed && (!used || byName)) missing.push(`${CANVAS_PLUGIN} is not among the dependencies in package.json`);
  if (viteConfig === null) missing.push('the project has no vite.config');
  else if (!used) missing.push(`vite.config does not use ${CANVAS_PLUGIN}`);
  return missing;
}

const readOrNull = (path: string) => hostCommands.readFile(path).catch(() => null);

export async function checkCanvasPlugin(root: string): Promise<string[]> {
  const base = root.replace(/\/+$/, '');
  const pkg = await readOrNull(`${base}/package.json`);
  let config: string | null = null;
  for (const name of VITE_CONFIGS) {
    config = await readOrNull(`${base}/${name}`);
    if (config !== null) break;
  }
  return missingCanvasParts(pkg, config);
}
