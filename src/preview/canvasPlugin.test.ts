// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { missingCanvasParts } from './canvasPlugin';

const USES = "import velmarCanvas from 'velmar-canvas-vite';\nexport default { plugins: [velmarCanvas(), react()] };\n";
const PLAIN = "import react from '@vitejs/plugin-react';\nexport default { plugins: [react()] };\n";

describe('missingCanvasParts', () => {
  it.each([
    ['installed and used', '{"devDependencies":{"velmar-canvas-vite":"file:../p"}}', USES, []],
    ['a runtime dependency counts too', '{"dependencies":{"velmar-canvas-vite":"^0.4.0"}}', USES, []],
    [
      'neither',
      '{"devDependencies":{"vite":"^5"}}',
      PLAIN,
      [
        'velmar-canvas-vite is not among the dependencies in package.json',
        'vite.config does not use velmar-canvas-vite',
      ],
    ],
    [
      'installed, not in the config',
      '{"devDependencies":{"velmar-canvas-vite":"file:../p"}}',
      PLAIN,
      ['vite.config does not use velmar-canvas-vite'],
    ],
    [
      'no vite.config at all',
      '{"devDependencies":{"velmar-canvas-vite":"file:../p"}}',
      null,
      ['the project has no vite.config'],
    ],
    [
      'no package.json, the config naming the package',
      null,
      USES,
      ['velmar-canvas-vite is not among the dependencies in package.json'],
    ],
    [
      'no dependency, the config importing the plugin by its path',
      '{}',
      'import velmarCanvas from "/opt/p/velmar-canvas-vite/index.js";',
      [],
    ],
    [
      'a package.json that is not an object',
      '[1]',
      USES,
      ['velmar-canvas-vite is not among the dependencies in package.json'],
    ],
    ['broken JSON', '{', USES, ['velmar-canvas-vite is not among the dependencies in package.json']],
  ])('%s', (_, pkg, config, missing) => {
    expect(missingCanvasParts(pkg, config)).toEqual(missing);
  });
});
