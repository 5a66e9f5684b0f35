// A published npm package's sources as a test workspace: code nobody here wrote. The tarball is
// fetched once with `npm pack` and kept under e2e/.cache, so later runs need no registry.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const cache = process.env.VELMAR_E2E_PACKS ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '.cache', 'packs');

/** The tarball of `name`@`version`, packed into the cache when it is not there yet. */
export function packed(name, version) {
  const file = path.join(cache, `${name.replace(/^@/, '').replace('/', '-')}-${version}.tgz`);
  if (!existsSync(file)) {
    mkdirSync(cache, { recursive: true });
    execFileSync('npm', ['pack', `${name}@${version}`, '--pack-destination', cache, '--cache', path.join(cache, 'npm')], {
      stdio: ['ignore', 'ignore', 'inherit'],
      timeout: 120_000,
    });
  }
  return file;
}

/** A fresh folder holding the package's files (the tarball's `package/` folder), canonical path. */
export function unpacked(name, version, prefix = 'velmar-npm-') {
  const dir = realpathSync(mkdtempSync(path.join(tmpdir(), prefix)));
  execFileSync('tar', ['-xzf', packed(name, version), '-C', dir, '--strip-components=1']);
  return dir;
}
