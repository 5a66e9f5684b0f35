// @vitest-environment node
// The typed line in each shell a user may have as $SHELL, run by the real shell as an
// interactive one reads it: the generator's arguments arrive as written and the marker prints
// with the generator's exit status.
import { spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, expect, it } from 'vitest';
import { shellQuote } from './templates';
import { commandWithMarker, markerPattern, visibleLog } from './scaffold';

const home = mkdtempSync(path.join(tmpdir(), 'velmar-shells-'));
afterAll(() => rmSync(home, { recursive: true, force: true }));

const SHELLS = [
  '/bin/sh',
  '/usr/bin/bash',
  '/usr/bin/dash',
  '/usr/bin/zsh',
  '/usr/bin/fish',
  '/usr/bin/csh',
  '/usr/bin/tcsh',
];

function typeInto(shell: string, line: string): string {
  const args = shell.endsWith('zsh') ? ['-i', '-f'] : ['-i'];
  // From a file, as from a terminal: fish cannot read its input from the socket node would give it.
  const typed = path.join(home, 'typed');
  writeFileSync(typed, `${line}exit\n`);
  const input = openSync(typed, 'r');
  const r = spawnSync(shell, args, {
    stdio: [input, 'pipe', 'pipe'],
    encoding: 'utf8',
    timeout: 20_000,
    env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: home, XDG_DATA_HOME: home, TERM: 'dumb' },
  });
  closeSync(input);
  if (r.error) throw r.error;
  return `${r.stdout}${r.stderr}`;
}

const cases: [string, string, string][] = [
  [
    'quotes, globs and a history mark',
    `printf '%s|' ${shellQuote("o'brien")} '@/*' 'wow!' "$HOME"; echo`,
    `o'brien|@/*|wow!|${home}|`,
  ],
  ['a failing generator', `sh -c 'echo no >&2; exit 3'`, 'no'],
];

it.each(SHELLS.flatMap((shell) => cases.map(([what, command, shown]) => [shell, what, command, shown] as const)))(
  '%s: %s',
  (shell, what, command, shown) => {
    const out = typeInto(shell, commandWithMarker(command, 'T1'));
    expect(out).toContain(shown);
    expect(markerPattern('T1').exec(out)?.[1]).toBe(what === 'a failing generator' ? '3' : '0');
    expect(out).not.toContain('CI=1');
  },
);

it('the log shows the command the user saw, not the line that carried it', () => {
  const command = "npx -y create-vite@latest 'my-app' --template react-ts";
  const log = `$ ${commandWithMarker(command, 'T1').replace('\n', '\r\n')}done\r\n__velmar_done_T1 0\r\n$ `;
  expect(visibleLog(log)).toBe(`$ ${command}\r\ndone\r\n$ `);
});
