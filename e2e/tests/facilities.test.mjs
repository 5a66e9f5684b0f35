// The shell's own facilities ("plugin:..."), under the grants of the window "main".
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import os from 'node:os';
import { after, before, describe, test } from 'node:test';

import { invoke, launch, quit, rejects, resolves, waitFor } from '../lib/app.mjs';
import { requireTools } from '../lib/tools.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function eventually(read, expected, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await read();
    try {
      assert.deepEqual(last, expected);
      return;
    } catch {}
    await sleep(100);
  }
  assert.deepEqual(last, expected);
}

// What the page's event subscriptions received so far.
const received = (driver) => driver.executeScript(() => window.__e2eEvents.slice());

describe('facilities', () => {
  let driver;
  before(async () => {
    driver = await launch();
    await driver.executeScript(() => {
      window.__e2eEvents = [];
      window.__VELMAR__.subscribe((name, payload) => window.__e2eEvents.push({ name, payload }));
    });
  });
  after(() => quit(driver));

  const refused = ['plugin:fs|read_file', 'plugin:window|set_title', 'plugin:window|close', 'plugin:nothing|here'];
  for (const cmd of refused) {
    test(`${cmd} is not granted`, async () => {
      const r = await rejects(driver, cmd, { path: '/etc/hostname', title: 'x' });
      assert.equal(r.error, `${cmd} not allowed on window "main"`);
    });
  }

  const unavailable = [
    ['plugin:menu|new', 'menu|new is not available on Linux'],
    ['plugin:tray|new', 'tray|new is not available on Linux'],
    // A build without a release feed (the default) finds nothing to check, and installs nothing.
    ['plugin:updater|check', 'this build has no release feed'],
    ['plugin:shell|open', 'opening addresses through the shell is disabled; the host opens them'],
  ];
  for (const [cmd, text] of unavailable) {
    test(`${cmd} answers why it cannot`, async () => {
      assert.equal((await rejects(driver, cmd, {})).error, text);
    });
  }

  test('the updater installs only an update that a check offered', async () => {
    assert.equal(
      (await rejects(driver, 'plugin:updater|download_and_install', { rid: 1 })).error,
      'no update with id 1 was offered',
    );
    assert.equal((await rejects(driver, 'plugin:updater|install', { rid: 1 })).error, 'the update with id 1 has not been downloaded');
    assert.equal(
      (await rejects(driver, 'plugin:updater|download', {})).error,
      'invalid args `rid` for command `updater|download`: expected the id of an offered update',
    );
  });

  test('os facts', async () => {
    assert.equal(await resolves(driver, 'plugin:os|platform', {}), 'linux');
    assert.equal(await resolves(driver, 'plugin:os|os_type', {}), 'linux');
    assert.equal(await resolves(driver, 'plugin:os|family', {}), 'unix');
    assert.equal(await resolves(driver, 'plugin:os|exe_extension', {}), '');
    assert.equal(await resolves(driver, 'plugin:os|arch', {}), os.machine());
    assert.equal(await resolves(driver, 'plugin:os|version', {}), os.release());
    const posix = process.env.LC_ALL || process.env.LC_MESSAGES || process.env.LANG || '';
    const base = posix.split(/[.@]/)[0];
    const expected = base && base !== 'C' && base !== 'POSIX' ? base.replace('_', '-') : null;
    assert.equal(await resolves(driver, 'plugin:os|locale', {}), expected);
  });

  test('app facts', async () => {
    assert.equal(await resolves(driver, 'plugin:app|name', {}), 'Velmar');
    assert.equal(await resolves(driver, 'plugin:app|version', {}), '0.12.33');
    assert.match(await resolves(driver, 'plugin:app|identifier', {}), /^[a-z0-9-]+(\.[a-z0-9-]+)+$/);
    assert.equal(await resolves(driver, 'plugin:app|bundle_type', {}), null);
    assert.equal(await resolves(driver, 'plugin:app|supports_multiple_windows', {}), false);
    assert.deepEqual(await resolves(driver, 'plugin:webview|get_all_webviews', {}), [
      { label: 'main', windowLabel: 'main' },
    ]);
    assert.deepEqual(await resolves(driver, 'plugin:window|get_all_windows', {}), ['main']);
  });

  test('window queries', async () => {
    assert.equal(await resolves(driver, 'plugin:window|title', {}), 'Velmar');
    assert.equal(await resolves(driver, 'plugin:window|is_visible', {}), true);
    assert.equal(await resolves(driver, 'plugin:window|is_decorated', {}), true);
    assert.equal(await resolves(driver, 'plugin:window|is_resizable', {}), true);
    assert.equal(await resolves(driver, 'plugin:window|scale_factor', {}), 1);
    assert.ok(['light', 'dark'].includes(await resolves(driver, 'plugin:window|theme', {})));
    const monitor = await resolves(driver, 'plugin:window|current_monitor', {});
    assert.deepEqual(monitor.size, { width: 1920, height: 1080 });
    assert.deepEqual(monitor.position, { x: 0, y: 0 });
    assert.equal(monitor.scale_factor, 1);
    assert.equal((await resolves(driver, 'plugin:window|available_monitors', {})).length, 1);
  });

  test('the window opens at its configured size', async () => {
    assert.deepEqual(await resolves(driver, 'plugin:window|inner_size', {}), { width: 1440, height: 900 });
  });

  test('set_size resizes, in logical and physical pixels, never below the minimum', async () => {
    const size = () => resolves(driver, 'plugin:window|inner_size', {});
    const set = (s) => resolves(driver, 'plugin:window|set_size', { size: s });
    assert.equal(await set({ type: 'Logical', width: 1200, height: 800 }), null);
    await eventually(size, { width: 1200, height: 800 });
    await set({ type: 'Physical', width: 1000, height: 700 });
    await eventually(size, { width: 1000, height: 700 });
    await set({ type: 'Logical', width: 500, height: 400 });
    await eventually(size, { width: 960, height: 600 });
  });

  test('set_position moves the window', async () => {
    await resolves(driver, 'plugin:window|set_position', { position: { type: 'Logical', x: 40, y: 30 } });
    await eventually(() => resolves(driver, 'plugin:window|outer_position', {}), { x: 40, y: 30 });
  });

  const badWindowArgs = [
    ['set_size', {}, 'invalid args `size` for command `window|set_size`: command window|set_size missing required key size'],
    ['set_size', { size: { type: 'Meters', width: 1, height: 1 } },
      'invalid args `size` for command `window|set_size`: type must be "Physical" or "Logical"'],
    ['set_size', { size: { type: 'Logical', width: '10', height: 1 } },
      'invalid args `size` for command `window|set_size`: width must be a number'],
    ['set_size', { size: { type: 'Logical', width: 0, height: 100 } },
      'invalid args `size` for command `window|set_size`: width and height must be positive'],
    ['set_position', { position: { type: 'Logical', x: 1 } },
      'invalid args `position` for command `window|set_position`: y must be a number'],
    ['start_dragging', {}, 'start_dragging needs the primary mouse button to be held down over the window'],
  ];
  for (const [op, args, text] of badWindowArgs) {
    test(`window|${op} ${JSON.stringify(args)} is refused`, async () => {
      assert.equal((await rejects(driver, `plugin:window|${op}`, args)).error, text);
    });
  }

  // WebDriver's pointer actions never reach the X server, so a real press comes from xdotool.
  test('start_dragging works while the primary button is held', async () => {
    requireTools('xdotool');
    const at = await resolves(driver, 'plugin:window|inner_position', {});
    spawnSync('xdotool', ['mousemove', String(at.x + 300), String(at.y + 200), 'mousedown', '1']);
    try {
      assert.equal(await resolves(driver, 'plugin:window|start_dragging', {}), null);
    } finally {
      spawnSync('xdotool', ['mouseup', '1']);
    }
  });

  test('moving the window tells the page', async () => {
    await resolves(driver, 'plugin:event|listen', { event: 'window:moved' });
    await driver.executeScript(() => (window.__e2eEvents.length = 0));
    await resolves(driver, 'plugin:window|set_position', { position: { type: 'Physical', x: 77, y: 66 } });
    await waitFor(driver, () => window.__e2eEvents.some((e) => e.name === 'window:moved'));
    const last = (await received(driver)).filter((e) => e.name === 'window:moved').at(-1);
    assert.deepEqual(last.payload, { x: 77, y: 66 });
    await resolves(driver, 'plugin:event|unlisten', { event: 'window:moved' });
  });

  test('events reach the page only while it listens', async () => {
    await driver.executeScript(() => (window.__e2eEvents.length = 0));
    await resolves(driver, 'plugin:event|emit', { event: 'e2e:ping', payload: { n: 0 } });
    await resolves(driver, 'plugin:event|listen', { event: 'e2e:ping' });
    await resolves(driver, 'plugin:event|listen', { event: 'e2e:ping' });
    await resolves(driver, 'plugin:event|emit', { event: 'e2e:ping', payload: { n: 1 } });
    await resolves(driver, 'plugin:event|emit_to', { target: 'main', event: 'e2e:ping', payload: { n: 2 } });
    await resolves(driver, 'plugin:event|emit_to', { target: 'other', event: 'e2e:ping', payload: { n: 3 } });
    // Two listens need two unlistens.
    await resolves(driver, 'plugin:event|unlisten', { event: 'e2e:ping' });
    await resolves(driver, 'plugin:event|emit', { event: 'e2e:ping', payload: { n: 4 } });
    await resolves(driver, 'plugin:event|unlisten', { event: 'e2e:ping' });
    await resolves(driver, 'plugin:event|emit', { event: 'e2e:ping', payload: { n: 5 } });
    await sleep(300);
    assert.deepEqual(
      (await received(driver)).map((e) => e.payload.n),
      [1, 2, 4],
    );
  });

  test('an event name with other characters is refused', async () => {
    const r = await rejects(driver, 'plugin:event|listen', { event: 'bad name!' });
    assert.match(r.error, /^invalid args `event` for command `event\|listen`: /);
  });

  test('resizing the window tells the page', async () => {
    await resolves(driver, 'plugin:event|listen', { event: 'window:resized' });
    await driver.executeScript(() => (window.__e2eEvents.length = 0));
    await resolves(driver, 'plugin:window|set_size', { size: { type: 'Logical', width: 1111, height: 777 } });
    await waitFor(driver, () => window.__e2eEvents.some((e) => e.name === 'window:resized' && e.payload.width === 1111));
    const last = (await received(driver)).filter((e) => e.name === 'window:resized').at(-1);
    assert.deepEqual(last.payload, { width: 1111, height: 777 });
    await resolves(driver, 'plugin:event|unlisten', { event: 'window:resized' });
  });

  const paths = [
    ['join', { paths: ['a', 'b/../c', '', 'd'] }, 'a/c/d'],
    ['join', { paths: [] }, '.'],
    ['normalize', { path: '/a/./b/../c//' }, '/a/c'],
    ['normalize', { path: '/../x' }, '/x'],
    ['normalize', { path: '../x/..' }, '..'],
    ['basename', { path: '/x/y.txt' }, 'y.txt'],
    ['basename', { path: '/x/y.txt', ext: '.txt' }, 'y'],
    ['basename', { path: '/x/y/' }, 'y'],
    ['dirname', { path: '/x/y' }, '/x'],
    ['dirname', { path: '/x' }, '/'],
    ['dirname', { path: 'y' }, '.'],
    ['extname', { path: 'a.tar.gz' }, '.gz'],
    ['extname', { path: '/home/u/.bashrc' }, ''],
    ['extname', { path: 'Makefile' }, ''],
    ['is_absolute', { path: '/a' }, true],
    ['is_absolute', { path: 'a/b' }, false],
    ['resolve', { paths: ['/a', 'b', '../c'] }, '/a/c'],
    ['resolve', { paths: ['/ignored', '/b', 'c'] }, '/b/c'],
  ];
  for (const [op, args, expected] of paths) {
    test(`path|${op} ${JSON.stringify(args)}`, async () => {
      assert.equal(await resolves(driver, `plugin:path|${op}`, args), expected);
    });
  }

  test('path|resolve_directory names the user folders', async () => {
    const dir = (directory, extra) => resolves(driver, 'plugin:path|resolve_directory', { directory, ...extra });
    assert.equal(await dir('home'), process.env.HOME);
    assert.equal(await dir('config'), process.env.XDG_CONFIG_HOME);
    assert.equal(await dir('cache'), process.env.XDG_CACHE_HOME);
    assert.equal(await dir('data', { path: 'x/../y' }), `${process.env.XDG_DATA_HOME}/y`);
    const r = await rejects(driver, 'plugin:path|resolve_directory', { directory: 'attic' });
    assert.equal(r.error, 'invalid args `directory` for command `path|resolve_directory`: unknown directory "attic"');
  });

  test('a path operation without its argument names the key', async () => {
    const r = await rejects(driver, 'plugin:path|basename', {});
    assert.equal(r.error, 'invalid args `path` for command `path|basename`: command path|basename missing required key path');
  });

  const badDialogs = [
    [{ title: 'x' }, 'invalid args `message` for command `dialog|message`: command dialog|message missing required key message'],
    [{ message: 'm', kind: 'fatal' }, 'invalid args `kind` for command `dialog|message`: expected "info", "warning" or "error"'],
    [{ message: 'm', buttons: 'YesPlease' }, 'invalid args `buttons` for command `dialog|message`: expected "Ok", "OkCancel" or {ok, cancel}'],
  ];
  for (const [args, text] of badDialogs) {
    test(`dialog|message ${JSON.stringify(args)} is refused before a dialog shows`, async () => {
      assert.equal((await rejects(driver, 'plugin:dialog|message', args)).error, text);
    });
  }

  const badFileDialogs = [
    ['open', { filters: 'text' }, 'invalid args `filters` for command `dialog|open`: expected an array of {name, extensions}'],
    ['open', { filters: [{ name: 'Text' }] }, 'invalid args `filters` for command `dialog|open`: each filter needs a list of extensions'],
    ['save', { filters: [{ name: 'Text', extensions: [1] }] }, 'invalid args `filters` for command `dialog|save`: extensions must be strings'],
  ];
  for (const [op, args, text] of badFileDialogs) {
    test(`dialog|${op} ${JSON.stringify(args)} is refused before a dialog shows`, async () => {
      assert.equal((await rejects(driver, `plugin:dialog|${op}`, args)).error, text);
    });
  }

  test('bridge calls made at once are all answered', async () => {
    const answers = await driver.executeAsyncScript(`
      const done = arguments[0];
      const calls = [];
      for (let i = 0; i < 50; i++) calls.push(window.__VELMAR__.invoke(i % 2 ? 'plugin:os|platform' : 'get_workspace', {}));
      Promise.all(calls).then(done, (e) => done('failed: ' + e));`);
    assert.equal(answers.length, 50);
    assert.deepEqual(new Set(answers), new Set([null, 'linux']));
  });

  test('the page still works after all of the above', async () => {
    assert.deepEqual(await invoke(driver, 'get_workspace', {}), { ok: true, value: null, type: 'object' });
  });
});
