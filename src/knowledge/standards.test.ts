import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { knowledgeHost, type RealHost } from './testHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

async function open(files: Record<string, string> = {}, dirs: string[] = []) {
  const k = await knowledgeHost({ files, dirs });
  host = k.host;
  const standards = await import('./standards');
  const tabs = await import('../workspace/useEditorTabsStore');
  return { ...k, standards, tabs: tabs.useEditorTabsStore };
}

const git = (cwd: string, ...args: string[]) => spawnSync('git', args, { cwd, encoding: 'utf8' });

describe('ensureStandardsFile, with git as the oracle', () => {
  it.each([
    ['no .gitignore', null],
    ['one ending in a line break', 'node_modules/\n'],
    ['one without a final line break', 'node_modules/'],
    ['CRLF lines', 'node_modules/\r\ndist/\r\n'],
    // Git keeps a pattern's leading space, so this line ignores nothing of ours.
    ['a line " .velmar/ "', ' .velmar/ \n'],
    ['.velmar/** (not one of the six)', '.velmar/**\n'],
  ])('%s: the block ignores the baseline and not the standards file', async (_, gitignore) => {
    const { host, standards, tabs } = await open(gitignore === null ? {} : { '.gitignore': gitignore });
    execFileSync('git', ['init', '-q'], { cwd: host.root });
    const result = await standards.ensureStandardsFile();
    expect(result).toEqual({ kind: 'created', path: '.velmar/standards.md' });
    expect(readFileSync(join(host.root, '.velmar/standards.md'), 'utf8')).toBe(standards.STANDARDS_TEMPLATE);
    const text = readFileSync(join(host.root, '.gitignore'), 'utf8');
    const expected =
      gitignore === null
        ? standards.GITIGNORE_BLOCK.slice(1)
        : gitignore + (gitignore.endsWith('\n') ? '' : '\n') + standards.GITIGNORE_BLOCK;
    expect(text).toBe(expected);
    // Keep the checks meaningful with a baseline file present.
    writeFileSync(join(host.root, '.velmar/baseline.json'), '{}');
    const hit = git(host.root, 'check-ignore', '-v', '.velmar/baseline.json');
    expect(hit.status).toBe(0);
    const lineNo = text.split('\n').indexOf('.velmar/baseline.json') + 1;
    expect(hit.stdout).toBe(`.gitignore:${lineNo}:.velmar/baseline.json\t.velmar/baseline.json\n`);
    // The user's own ".velmar/**" ignores the standards file too; the block never does.
    const standardsIgnored = git(host.root, 'check-ignore', '-v', '.velmar/standards.md');
    if (gitignore === '.velmar/**\n') expect(standardsIgnored.stdout).toMatch(/^\.gitignore:1:\.velmar\/\*\*\t/);
    else expect(standardsIgnored.status).toBe(1);
    expect(tabs.getState().activePath).toBe(join(host.root, '.velmar/standards.md'));
  });

  it('a covering line with trailing spaces leaves .gitignore alone; a second call changes nothing', async () => {
    const { host, standards, tabs } = await open({ '.gitignore': '.velmar/  \n' });
    execFileSync('git', ['init', '-q'], { cwd: host.root });
    expect((await standards.ensureStandardsFile()).kind).toBe('created');
    expect(readFileSync(join(host.root, '.gitignore'), 'utf8')).toBe('.velmar/  \n');
    expect(git(host.root, 'check-ignore', '.velmar/baseline.json').status).toBe(0);
    writeFileSync(join(host.root, '.velmar/standards.md'), '# ours\n');
    await tabs
      .getState()
      .open(join(host.root, 'x.txt'))
      .catch(() => undefined);
    expect(await standards.ensureStandardsFile()).toEqual({ kind: 'exists', path: '.velmar/standards.md' });
    expect(readFileSync(join(host.root, '.velmar/standards.md'), 'utf8')).toBe('# ours\n');
    expect(tabs.getState().tabs.filter((t) => t.path.endsWith('standards.md'))).toHaveLength(1);
  });

  it.each([
    ['a Latin-1 .gitignore', Buffer.from('caf\xe9/\n', 'latin1'), false],
    ['a .gitignore that is a folder', null, true],
  ])('%s stays as it is, with the warning', async (_, bytes, folder) => {
    const { host, standards } = await open();
    const path = join(host.root, '.gitignore');
    if (folder) mkdirSync(path);
    else writeFileSync(path, bytes!);
    const warn: string[] = [];
    const orig = console.warn;
    console.warn = (line: string) => warn.push(String(line));
    try {
      expect((await standards.ensureStandardsFile()).kind).toBe('created');
    } finally {
      console.warn = orig;
    }
    if (folder) expect(existsSync(join(path))).toBe(true);
    else expect(readFileSync(path)).toEqual(bytes);
    expect(warn.some((l) => l.startsWith('[warn] standards-template: gitignore update failed: '))).toBe(true);
  });

  it('a standards file linked to a file outside the root is not read, and nothing is written through it', async () => {
    const outside = mkdtempSync(join(tmpdir(), 'velmar-outside-'));
    try {
      writeFileSync(join(outside, 'secret.md'), 'SECRET RULES');
      const { host, standards } = await open({}, ['.velmar']);
      symlinkSync(join(outside, 'secret.md'), join(host.root, '.velmar/standards.md'));
      expect(await standards.renderStandardsSection()).toBe('');
      const result = await standards.ensureStandardsFile();
      expect(result.kind).toBe('error');
      expect(readFileSync(join(outside, 'secret.md'), 'utf8')).toBe('SECRET RULES');
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });

  it('without a workspace it answers an error with the host text', async () => {
    const k = await knowledgeHost({ openWorkspace: false });
    host = k.host;
    const standards = await import('./standards');
    const result = await standards.ensureStandardsFile();
    expect(result.kind).toBe('error');
    expect(result.reason).toMatch(/no workspace open/);
  });
});

describe('renderStandardsSection', () => {
  const HEAD =
    "### Team Standards\nThese are the team's house coding conventions, loaded from `.velmar/standards.md`.\nFollow them on every change you generate.\nThey override generic best practice but never override explicit user instructions in this turn.\n\n";
  it.each([
    ['only white space', ' \n\t\n', ''],
    ['exactly the cap after trimming', `  ${'a'.repeat(2000)}\n`, HEAD + 'a'.repeat(2000)],
    [
      'one over the cap',
      'é'.repeat(2001),
      `${HEAD}${'é'.repeat(2000)}\n\n[…standards.md truncated to 2000 chars; see file for full content]`,
    ],
    [
      'a surrogate pair counts two',
      '😀'.repeat(1001),
      `${HEAD}${'😀'.repeat(1000)}\n\n[…standards.md truncated to 2000 chars; see file for full content]`,
    ],
  ])('%s', async (_, text, expected) => {
    const { standards } = await open({ '.velmar/standards.md': text });
    expect(await standards.renderStandardsSection()).toBe(expected);
  });
});
