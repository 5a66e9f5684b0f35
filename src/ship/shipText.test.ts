// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { CommandOutput } from '../lib/hostCommands';
import { DEPLOY_PROVIDERS, providerById } from './deployProviders';
import { SHIP_LOG_LIMIT, pushShipLog, type ShipLogEntry } from './shipLog';
import {
  commitPrefill,
  formatOutput,
  httpsRemote,
  pendingText,
  repoNameFromRoot,
  withoutCredentials,
} from './shipText';

const output = (stdout: string, stderr: string, exit_code: number | null): CommandOutput => ({
  stdout,
  stderr,
  exit_code,
  ok: exit_code === 0,
});

describe('formatOutput', () => {
  it.each([
    ['both streams', output('  pushed\n', '\nTo remote.git\n', 0), 'pushed\n\nTo remote.git\n\nexit 0'],
    ['a signal ended it', output('building', 'Killed', null), 'building\n\nKilled\n\nexit ?'],
    ['silent failure', output('', '', 1), 'exit 1'],
    ['blank streams are left out', output(' \n\t', '  ', 128), 'exit 128'],
    ['only stderr', output('', 'fatal: no upstream', 128), 'fatal: no upstream\n\nexit 128'],
  ])('%s', (_name, out, text) => {
    expect(formatOutput(out)).toBe(text);
  });
});

describe('remote addresses', () => {
  it.each([
    ['SSH short form', 'git@github.com:acme/app.git', 'https://github.com/acme/app'],
    ['SSH short form without .git', 'git@gitlab.example:team/sub/app', 'https://gitlab.example/team/sub/app'],
    ['https kept, .git dropped', 'https://github.com/acme/app.git', 'https://github.com/acme/app'],
    ['one .git only', 'https://github.com/acme/app.git.git', 'https://github.com/acme/app.git'],
    ['scheme in capitals', 'HTTPS://github.com/acme/app', 'HTTPS://github.com/acme/app'],
    ['plain http', 'http://git.local/acme/app.git', 'http://git.local/acme/app'],
    ['blanks around', '  git@github.com:acme/app.git \n', 'https://github.com/acme/app'],
    ['user and token dropped', 'https://octo:ghp_SECRET@github.com/acme/app.git', 'https://github.com/acme/app'],
    ['a token as the user name dropped', 'https://ghp_SECRET@github.com/acme/app', 'https://github.com/acme/app'],
    ['an @ in the path is not user information', 'https://github.com/acme/a@b', 'https://github.com/acme/a@b'],
    ['ssh:// refused', 'ssh://git@github.com/acme/app.git', null],
    ['git:// refused', 'git://github.com/acme/app.git', null],
    ['a local path refused', '/srv/git/remote.git', null],
    ['another user in the short form refused', 'deploy@github.com:acme/app.git', null],
    ['empty refused', '   ', null],
  ])('%s', (_name, remote, https) => {
    expect(httpsRemote(remote)).toBe(https);
  });

  it.each([
    ['https user and token', 'https://octo:ghp_SECRET@github.com/acme/app.git', 'https://github.com/acme/app.git'],
    ['https token alone', 'https://ghp_SECRET@github.com/acme/app.git', 'https://github.com/acme/app.git'],
    ['the last @ of the authority ends it', 'https://a@b:c@host.example/x', 'https://host.example/x'],
    [
      'ssh keeps its user, drops a password',
      'ssh://git:hunter2@host.example:22/x.git',
      'ssh://git@host.example:22/x.git',
    ],
    ['ssh user alone kept', 'ssh://git@host.example/x.git', 'ssh://git@host.example/x.git'],
    ['SSH short form untouched', 'git@github.com:acme/app.git', 'git@github.com:acme/app.git'],
    ['a local path untouched', '/tmp/remote.git', '/tmp/remote.git'],
    ['query and fragment kept', 'https://u:p@h.example/r?x=1#y', 'https://h.example/r?x=1#y'],
  ])('shown as: %s', (_name, remote, shown) => {
    expect(withoutCredentials(remote)).toBe(shown);
  });
});

describe('commitPrefill', () => {
  const user = (content: string) => ({ role: 'user', content });
  const assistant = (content: string) => ({ role: 'assistant', content });

  it.each([
    ['the request of a /plan message', [user('/plan add dark mode')], 'add dark mode'],
    ['the newest of several', [user('/plan first'), user('/plan second'), user('hello')], 'second'],
    [
      'an older /plan when later user messages are not plans',
      [user('/plan keep me'), user('a'), user('b'), user('c')],
      'keep me',
    ],
    ['trimmed, with a line break after the word', [user('  /plan\n  tidy the header  ')], 'tidy the header'],
    ['assistants do not count', [user('/plan mine'), assistant('/plan theirs')], 'mine'],
    ['"/planner" is not the command', [user('/planner later')], null],
    ['"/plan" alone asks for nothing', [user('/plan older'), user('/plan')], null],
    ['no plan at all', [user('hello'), assistant('hi')], null],
    ['nothing', [], null],
  ])('%s', (_name, messages, text) => {
    expect(commitPrefill(messages)).toBe(text);
  });

  it('keeps the first 200 characters, counting an emoji as one', () => {
    const long = '😀'.repeat(150) + 'x'.repeat(100);
    const text = commitPrefill([user(`/plan ${long}`)])!;
    expect(Array.from(text)).toHaveLength(200);
    expect(text).toBe('😀'.repeat(150) + 'x'.repeat(50));
  });
});

describe('small texts', () => {
  it.each([
    ['/home/me/Projects/My-App', 'my-app'],
    ['C:\\Users\\me\\Shop', 'shop'],
    ['/', 'my-project'],
    ['', 'my-project'],
    [null, 'my-project'],
  ])('repo name for %s', (root, name) => {
    expect(repoNameFromRoot(root)).toBe(name);
  });

  it.each([
    [1, '1 file pending'],
    [3, '3 files pending'],
  ])('%i pending', (n, text) => {
    expect(pendingText(n)).toBe(text);
  });
});

describe('DEPLOY_PROVIDERS', () => {
  const repo = 'https://github.com/acme/my app&ref=x?y=1';

  it('lists the five providers in order, each with a blurb', () => {
    expect(DEPLOY_PROVIDERS.map((p) => [p.id, p.name, p.badge, p.prefillsRepo])).toEqual([
      ['vercel', 'Vercel', '▲', true],
      ['netlify', 'Netlify', 'N', true],
      ['render', 'Render', 'R', true],
      ['railway', 'Railway', '🚂', false],
      ['cloudflare', 'Cloudflare Pages', 'CF', false],
    ]);
    for (const p of DEPLOY_PROVIDERS) expect(p.blurb).toMatch(/^Best (for|when) /);
    expect(providerById('railway').blurb).toContain('"just works" with Dockerfiles.');
  });

  it.each([
    ['vercel', 'https://vercel.com/new/import?s=https%3A%2F%2Fgithub.com%2Facme%2Fmy%20app%26ref%3Dx%3Fy%3D1', 's'],
    [
      'netlify',
      'https://app.netlify.com/start/deploy?repository=https%3A%2F%2Fgithub.com%2Facme%2Fmy%20app%26ref%3Dx%3Fy%3D1',
      'repository',
    ],
    ['render', 'https://render.com/deploy?repo=https%3A%2F%2Fgithub.com%2Facme%2Fmy%20app%26ref%3Dx%3Fy%3D1', 'repo'],
    ['railway', 'https://railway.com/new/github', null],
    ['cloudflare', 'https://dash.cloudflare.com/?to=/:account/pages/new/provider/github', 'to'],
  ])('%s import address', (id, url, key) => {
    const built = providerById(id).importUrl(repo);
    expect(built).toBe(url);
    const parsed = new URL(built);
    // The repository survives the round trip through the query, whatever it holds.
    if (key && providerById(id).prefillsRepo) expect(parsed.searchParams.get(key)).toBe(repo);
    if (!providerById(id).prefillsRepo) expect(built).not.toContain('acme');
  });

  it('takes its host names from the settings it is given', () => {
    const hosts = {
      github: 'gh.local',
      vercel: 'v.local',
      netlify: 'n.local',
      render: 'r.local',
      railway: 'rw.local',
      cloudflare: 'cf.local',
    };
    expect(DEPLOY_PROVIDERS.map((p) => new URL(p.importUrl('https://gh.local/a/b', hosts)).host)).toEqual([
      'v.local',
      'n.local',
      'r.local',
      'rw.local',
      'cf.local',
    ]);
  });

  it('falls back to the first provider for an unknown id', () => {
    expect(providerById('heroku').id).toBe('vercel');
    expect(providerById(null).id).toBe('vercel');
  });
});

describe('pushShipLog', () => {
  it('puts each entry first with a growing id and its time, and the 21st drops the oldest', () => {
    let list: ShipLogEntry[] = [];
    for (let i = 1; i <= SHIP_LOG_LIMIT; i++) list = pushShipLog(list, { kind: 'ok', title: `entry ${i}` }, 1000 + i);
    expect(list).toHaveLength(20);
    expect(list[0]).toMatchObject({ title: 'entry 20', ts: 1020 });
    expect(list[19].title).toBe('entry 1');
    const ids = list.map((e) => e.id);
    expect([...ids].sort((a, b) => b - a)).toEqual(ids);
    expect(new Set(ids).size).toBe(20);

    const after = pushShipLog(list, { kind: 'error', title: 'entry 21', body: 'why' }, 5000);
    expect(after).toHaveLength(20);
    expect(after[0]).toMatchObject({ kind: 'error', title: 'entry 21', body: 'why', ts: 5000 });
    expect(after[0].id).toBeGreaterThan(list[0].id);
    expect(after.map((e) => e.title)).not.toContain('entry 1');
    expect(after[19].title).toBe('entry 2');
    // The list it was given is left as it was.
    expect(list[19].title).toBe('entry 1');
  });
});
