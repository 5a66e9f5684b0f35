// A machine without a GPU render node: the window paints without GL, so the host process must not
// load Mesa's software rasteriser (and LLVM under it) at all, nor the web process probe GLX, while
// programs started from the IDE still get the GL switches the user's environment gives them. The
// same holds on every machine for the engine setting the host gives its web process.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { mkdtemp, readFile, realpath } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { invoke, launch, quit, until } from '../lib/app.mjs';

const gpu = existsSync('/dev/dri') && readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
let driver;
let host = 0;

before(async () => {
  driver = await launch();
  // Files run side by side, each with its own application: ours is the one under this file's HOME.
  const ours = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${process.env.HOME}`);
    } catch {
      return false;
    }
  };
  const hosts = execFileSync('pgrep', ['-f', `${process.env.VELMAR_APP} --automation`]).toString().trim().split('\n').map(Number).filter(ours);
  assert.equal(hosts.length, 1, `the application under HOME=${process.env.HOME}: ${hosts}`);
  [host] = hosts;
});

after(async () => {
  if (driver) await quit(driver);
});

test('the host maps no GL driver, and the page still answers', { skip: gpu && 'this machine has a GPU render node' }, async () => {
  const answered = await invoke(driver, 'get_workspace', {});
  assert.ok(answered.ok, String(answered.error));
  const maps = readFileSync(`/proc/${host}/maps`, 'utf8');
  const gl = [...new Set(maps.split('\n').map((l) => l.split(/\s+/)[5] ?? '').filter((f) => /libEGL_mesa|libGLX_mesa|\/dri\/|libLLVM/.test(f)))];
  assert.deepEqual(gl, []);
});

const webProcesses = () => {
  const web = execFileSync('pgrep', ['-P', String(host), '-f', 'WebKitWebProcess']).toString().trim().split('\n').map(Number);
  assert.ok(web.length > 0, 'no web process under the host');
  return web;
};

test('the web process starts with the heap\'s smaller collection floor', async () => {
  for (const pid of webProcesses()) {
    const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    assert.ok(env.includes('JSC_largeHeapSize=8388608'), `web process ${pid} started without the collection floor`);
  }
});

test('the web process starts with GDK\'s GL switched off, so it skips the GLX probe', { skip: gpu && 'this machine has a GPU render node' }, async () => {
  for (const pid of webProcesses()) {
    const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    assert.ok(env.includes('GDK_GL=disable'), `web process ${pid} started without GDK_GL=disable`);
    const maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
    assert.ok(!maps.includes('libGLX_mesa'), `web process ${pid} probed GLX`);
  }
});

test('a shell started from the IDE inherits none of the switches the host set for itself', async () => {
  const dir = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-nogpu-')));
  const out = path.join(dir, 'env.txt');
  const spawned = await invoke(driver, 'pty_spawn', { cwd: dir, cols: 80, rows: 24 });
  assert.ok(spawned.ok, String(spawned.error));
  try {
    const wrote = await invoke(driver, 'pty_write', { id: spawned.value.id, data: `env > '${out}.part' && mv '${out}.part' '${out}'\n` });
    assert.ok(wrote.ok, String(wrote.error));
    const env = await until(() => readFile(out, 'utf8').catch(() => ''), 'the shell to write its environment');
    assert.match(env, /^HOME=/m);
    const names = env.split('\n').map((l) => l.split('=')[0]);
    for (const name of ['GDK_GL', '__EGL_VENDOR_LIBRARY_FILENAMES', 'JSC_largeHeapSize']) assert.ok(!names.includes(name), `${name} reached the shell`);
  } finally {
    await invoke(driver, 'pty_kill', { id: spawned.value.id });
  }
});
