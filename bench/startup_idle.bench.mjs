// Start-up without WebDriver and idle memory with one workspace open: the application is started
// as a user starts it (no automation), with a settings file that reopens a small workspace, and
// its own log line tells when the page's first command was answered. Then, once the page has
// settled, the proportional and private memory of the host and of every WebKit process.
// A bare WebKitGTK window (bench/webkit_start_floor.c) runs beside them as the floor.
// Run: bench/run.sh startup_idle   (several binaries side by side: VELMAR_BENCH_APPS="a b")
import { test } from 'node:test';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { builtFloor, comm, descendants, kib, machineLine, median, pause, table } from './lib.mjs';

const ROUNDS = 3;
const SETTLE_MS = 8000;
const GOALS = { startupMs: 700, idleMiB: 220 };
const IDENTIFIER = 'app.velmar.ide';

/** The bare WebKitGTK window. */
const floorBinary = () => builtFloor('webkit_start_floor.c', ['-Wall', '-Wextra', '-Werror']);

function workspace() {
  const dir = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-idle-ws-')));
  mkdirSync(path.join(dir, 'src'));
  writeFileSync(path.join(dir, 'package.json'), '{ "name": "idle", "version": "1.0.0" }\n');
  writeFileSync(path.join(dir, 'src', 'index.ts'), 'export const answer = 42;\n');
  writeFileSync(path.join(dir, 'README.md'), '# idle\n');
  return dir;
}

/** A fresh configuration folder whose settings reopen `root`, so the run starts with it open. */
function freshHome(root) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'velmar-idle-home-'));
  const config = path.join(home, '.config', IDENTIFIER);
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, 'settings.json'), JSON.stringify({ workspace_root: root, onboarding_complete: true, tour_completed: true }));
  return home;
}

function memoryOf(host) {
  const web = descendants(host).filter((p) => comm(p).startsWith('WebKit'));
  const one = (pid) => ({ pss: kib(`/proc/${pid}/smaps_rollup`, 'Pss'), priv: kib(`/proc/${pid}/smaps_rollup`, 'Private_Clean') + kib(`/proc/${pid}/smaps_rollup`, 'Private_Dirty') });
  const h = one(host);
  const w = web.map(one);
  const sum = (xs, k) => xs.reduce((s, x) => s + x[k], 0);
  return { hostPss: h.pss, hostPriv: h.priv, webPss: sum(w, 'pss'), webPriv: sum(w, 'priv'), processes: web.length };
}

async function once(app, root) {
  const home = freshHome(root);
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    NO_COLOR: '1',
  };
  const child = spawn(app, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const answered = new Promise((resolve) => {
    const onData = (b) => {
      out += b.toString();
      const m = out.match(/first command answered (\d+) ms after the process started/);
      if (m) resolve(Number(m[1]));
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', () => resolve(NaN));
  });
  const timeout = pause(60000).then(() => NaN);
  const startupMs = await Promise.race([answered, timeout]);
  // The workspace is open once the page has asked for its listing.
  await pause(SETTLE_MS);
  const mem = memoryOf(child.pid);
  child.kill('SIGTERM');
  await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
  // The web process may still be writing its shader cache while it exits after the host.
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  return { startupMs, ...mem };
}

test('start-up without WebDriver and idle memory with one workspace open', async () => {
  console.log(machineLine());
  const floor = floorBinary();
  const apps = [...(process.env.VELMAR_BENCH_APPS || process.env.VELMAR_APP).split(/\s+/).filter(Boolean), floor];
  const root = workspace();
  const results = new Map(apps.map((a) => [a, []]));
  try {
    // Rounds alternate between the binaries, so that load on the machine falls on each alike.
    for (let r = 0; r < ROUNDS; r++) for (const app of apps) results.get(app).push(await once(app, root));
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
  const mib = (k) => (Number.isFinite(k) ? `${(k / 1024).toFixed(1)}` : 'n/a');
  const rows = [['binary', 'first command answered (median)', 'goal', 'host PSS', 'host private', 'web PSS', 'web private', 'PSS in all (median)', 'goal']];
  for (const [app, rs] of results) {
    const m = (k) => median(rs.map((x) => x[k]));
    const all = median(rs.map((x) => x.hostPss + x.webPss));
    rows.push([app === floor ? 'bare WebKitGTK (floor)' : app, `${m('startupMs')} ms`, `<= ${GOALS.startupMs} ms`, mib(m('hostPss')), mib(m('hostPriv')), mib(m('webPss')), mib(m('webPriv')), `${mib(all)} MiB`, `<= ${GOALS.idleMiB} MB`]);
  }
  console.log(`${ROUNDS} rounds each; memory (MiB) ${SETTLE_MS / 1000} s after the first command, with one small workspace reopened from the settings; no WebDriver.`);
  console.log(table(rows));
  for (const [app, rs] of results) console.log(`${app}: start-up per round ${rs.map((x) => `${x.startupMs} ms`).join(', ')}; WebKit processes ${rs[0].processes}`);
});
