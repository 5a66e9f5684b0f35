// The window carries the application's icons, and the launcher entry names that window.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { launch, quit, until } from '../lib/app.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const app = process.env.VELMAR_APP ?? '';
// The build folder: the executable is <build>/src/platform/gtk/velmar.
const build = path.resolve(path.dirname(app), '../../..');
const identifier = 'app.velmar.ide';
const shipped = [
  ['32x32.png', 32],
  ['128x128.png', 128],
  ['128x128@2x.png', 256],
];

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', timeout: 10000, maxBuffer: 64 << 20 });

// The application's visible top-level window (GTK also maps no leader window of the same class).
function appWindow() {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--classname', 'velmar'], { encoding: 'utf8' });
  return r.stdout.split('\n').filter(Boolean).at(-1);
}

// _NET_WM_ICON as the window manager reads it: width, height, then width*height ARGB cardinals, repeated.
function windowIcons(id) {
  const out = run('xprop', ['-len', String(1 << 22), '-id', id, '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON']);
  const m = out.match(/^_NET_WM_ICON(?:\([A-Z]+\))?=(.*)$/s);
  assert.ok(m, `the window has _NET_WM_ICON: ${out.slice(0, 200)}`);
  const v = m[1].split(',').map((s) => Number(s.trim()));
  const icons = [];
  for (let i = 0; i < v.length; ) {
    const [w, h] = [v[i], v[i + 1]];
    icons.push({ w, h, argb: v.slice(i + 2, i + 2 + w * h) });
    i += 2 + w * h;
  }
  return icons;
}

// The shipped PNG as ARGB cardinals, decoded by ImageMagick.
function pngArgb(file) {
  const rgba = execFileSync('convert', [path.join(repo, 'host/icons', file), 'rgba:-']);
  const out = [];
  for (let i = 0; i < rgba.length; i += 4)
    out.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
  return out;
}

const entryFile = path.join(build, `${identifier}.desktop`);
const entry = () =>
  Object.fromEntries(
    readFileSync(entryFile, 'utf8')
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );

describe('window icon', () => {
  let driver;
  let id;
  before(async () => {
    driver = await launch();
    id = await until(appWindow, 'the application window');
  });
  after(async () => quit(driver));

  test('the window carries every shipped size, pixel for pixel', () => {
    const icons = windowIcons(id);
    assert.deepEqual(
      icons.map((i) => `${i.w}x${i.h}`).sort(),
      shipped.map(([, s]) => `${s}x${s}`).sort(),
    );
    for (const [file, size] of shipped) {
      const icon = icons.find((i) => i.w === size);
      const want = pngArgb(file);
      assert.equal(icon.argb.length, want.length, file);
      // Both decoders read the same PNG; a channel may differ by rounding only.
      const off = icon.argb.findIndex((p, k) =>
        [24, 16, 8, 0].some((s) => Math.abs(((p >>> s) & 255) - ((want[k] >>> s) & 255)) > 1));
      assert.equal(off, -1, `${file} differs from the window's icon at pixel ${off}`);
      // Not a blank square: the mark is opaque in the middle and clear in the corner.
      assert.equal(want[(size / 2) * size + size / 2] >>> 24, 255, `${file} is opaque in the middle`);
      assert.equal(want[0] >>> 24, 0, `${file} is clear in the corner`);
    }
  });

  test('the launcher entry is valid and names this window and this build', () => {
    const r = spawnSync('desktop-file-validate', [entryFile], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.equal((r.stdout + r.stderr).trim(), '', 'no warnings');
    const wmClass = run('xprop', ['-id', id, 'WM_CLASS']).match(/"([^"]*)", "([^"]*)"/);
    assert.ok(wmClass, 'the window has a WM_CLASS');
    const e = entry();
    assert.equal(e.StartupWMClass, wmClass[2]);
    assert.equal(e.Exec, `"${app}"`);
    assert.equal(e.Icon, identifier);
  });
});
