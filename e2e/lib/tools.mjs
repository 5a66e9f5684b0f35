// The programs that scripts/setup.sh installs and the tests drive. A test that needs one fails
// when it is missing: a skip would turn a broken set-up into a green run.
import { spawnSync } from 'node:child_process';
import { accessSync, constants } from 'node:fs';

/** A name is looked up on PATH; a path (anything with a slash) must be an executable file. */
export function haveTool(tool) {
  if (tool.includes('/')) {
    try {
      accessSync(tool, constants.X_OK);
      return true;
    } catch {
      return false;
    }
  }
  return spawnSync('sh', ['-c', 'command -v "$1"', 'sh', tool], { stdio: 'ignore' }).status === 0;
}

/** Throws, naming every missing tool, unless all of them are there. */
export function requireTools(...tools) {
  const missing = tools.filter((t) => !haveTool(t));
  if (missing.length) throw new Error(`missing ${missing.join(', ')}, which scripts/setup.sh installs: run it again`);
}
