import { execFileSync } from 'node:child_process';
import { mkdirSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';
import type { EditorTab } from '../workspace/useEditorTabsStore';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

async function on(
  files: Record<string, string>,
  dirs: string[] = [],
  tabs: Partial<EditorTab>[] = [],
  activePath: string | null = null,
) {
  host = await startRealHost({ files, dirs });
  vi.resetModules();
  const ctx = await import('./workspaceContext');
  const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
  const { useEditorTabsStore } = await import('../workspace/useEditorTabsStore');
  const root = host.root;
  useWorkspaceStore.setState({ root });
  useEditorTabsStore.setState({
    tabs: tabs.map(
      (t) =>
        ({ name: '', language: 'typescript', content: '', baseline: '', ...t, path: `${root}/${t.path}` }) as EditorTab,
    ),
    activePath: activePath && `${root}/${activePath}`,
  });
  return { host, root, ...ctx };
}

const many = (n: number, name: (i: number) => string) =>
  Object.fromEntries(Array.from({ length: n }, (_, i) => [name(i), `${i}\n`]));
const pad = (i: number) => String(i).padStart(3, '0');
const treeLines = (section: string) => section.split('\n').slice(2, -1);

describe('the project tree', () => {
  it('100 root files give 80 lines and an overflow line counting 20', async () => {
    const { root, renderProjectTree } = await on(many(100, (i) => `f${pad(i)}.txt`));
    const lines = treeLines(await renderProjectTree(root));
    expect(lines).toHaveLength(81);
    expect(lines[79]).toBe('f079.txt');
    expect(lines[80]).toBe('… (20 more)');
  });

  it('a first folder of 100 files: 79 after the folder line, its overflow line, then the root’s', async () => {
    const { root, renderProjectTree } = await on({ ...many(100, (i) => `a/f${pad(i)}.txt`), 'z.txt': '', 'y.txt': '' });
    const lines = treeLines(await renderProjectTree(root));
    expect(lines[0]).toBe('a/');
    expect(lines[79]).toBe('  f078.txt');
    expect(lines.slice(80)).toEqual(['  … (21 more)', '… (2 more)']);
  });

  it('an 80th entry that is a folder is listed but not entered: no line of it, and no overflow line for it', async () => {
    const { root, renderProjectTree } = await on({
      ...many(78, (i) => `a/f${pad(i)}.txt`),
      'b/x.txt': '',
      'b/y.txt': '',
      'z.txt': '',
    });
    const lines = treeLines(await renderProjectTree(root));
    expect(lines).toHaveLength(81);
    expect(lines.slice(78)).toEqual(['  f077.txt', 'b/', '… (1 more)']);
  });

  it('lists hidden folders and node_modules by name but never enters them', async () => {
    const { host, root, renderProjectTree } = await on({
      '.hidden/HEAD': '',
      'node_modules/x/i.js': '',
      'src/deep/er/still/x.ts': '',
    });
    expect(treeLines(await renderProjectTree(root))).toEqual([
      '.hidden/',
      'node_modules/',
      'src/',
      '  deep/',
      '    er/',
      '      still/',
    ]);
    const listed = host.calls.filter((c) => c.cmd === 'read_dir').map((c) => String(c.args?.path));
    expect(listed.some((p) => p.includes('node_modules') || p.includes('.hidden'))).toBe(false);
  });

  it('an installed package nobody here wrote matches a listing made from find', async () => {
    const pkg = resolve('node_modules/zustand');
    const { host, renderProjectTree } = await on({});
    await host.request('set_workspace', { root: pkg });
    const found = execFileSync('find', [pkg, '-mindepth', '1', '-maxdepth', '4', '-printf', '%P\t%y\n'], {
      encoding: 'utf8',
    })
      .trim()
      .split('\n')
      .map((l) => l.split('\t'));
    const byParent = new Map<string, { name: string; dir: boolean }[]>();
    for (const [rel, kind] of found) {
      const cut = rel.lastIndexOf('/');
      const parent = cut < 0 ? '' : rel.slice(0, cut);
      byParent.set(parent, [...(byParent.get(parent) ?? []), { name: rel.slice(cut + 1), dir: kind === 'd' }]);
    }
    const expected: string[] = [];
    const emit = (parent: string, level: number) => {
      const kids = [...(byParent.get(parent) ?? [])].sort(
        (a, b) =>
          Number(b.dir) - Number(a.dir) ||
          (a.name.toLowerCase() < b.name.toLowerCase() ? -1 : a.name.toLowerCase() > b.name.toLowerCase() ? 1 : 0),
      );
      for (const k of kids) {
        expected.push(`${'  '.repeat(level)}${k.name}${k.dir ? '/' : ''}`);
        if (k.dir && level < 3) emit(parent ? `${parent}/${k.name}` : k.name, level + 1);
      }
    };
    emit('', 0);
    expect(expected.length).toBeLessThan(80);
    expect(treeLines(await renderProjectTree(pkg))).toEqual(expected);
  });
});

describe('named files', () => {
  it.each([
    ['src/a.ts and ./src/a.ts', ['src/a.ts']],
    ['fix Node.js in ../secret.ts and a/../b.ts', ['Node.js']],
    ['see README.MD, app.config.ts; Dockerfile.dockerfile', ['README.MD', 'app.config.ts', 'Dockerfile.dockerfile']],
    ['the page.tsx, page.tsxx and main.rs.', ['page.tsx', 'main.rs']],
  ])('mentions in %j', async (goal, expected) => {
    const { extractPathMentions } = await import('./workspaceContext');
    expect(extractPathMentions(goal)).toEqual(expected);
  });

  it('six named files attach five; an unresolvable one between does not count and the sixth is never resolved', async () => {
    const { host, root, attachNamedFiles } = await on(many(6, (i) => `n${i}.ts`));
    const { section } = await attachNamedFiles(root, 'n0.ts n1.ts nope.ts n2.ts n3.ts n4.ts n5.ts', []);
    expect(section.match(/^##### /gm)).toHaveLength(5);
    expect(section).toContain('- `nope.ts` — no file at that path\n');
    expect(section).not.toContain('n5.ts');
    expect(host.calls.some((c) => String(c.args?.path).endsWith('n5.ts'))).toBe(false);
  });

  it('attaches the shortest match and lists the others as also matched', async () => {
    const { root, attachNamedFiles } = await on({ 'src/app/page.tsx': 'A', 'app/admin/page.tsx': 'B' });
    const { section, resolved } = await attachNamedFiles(root, 'restyle page.tsx', []);
    expect(section).toContain(
      '##### src/app/page.tsx  _(matched on "page.tsx")_\n```\nA\n```\n_Also matched (not attached, ask user to confirm if needed): app/admin/page.tsx_\n',
    );
    expect([...resolved]).toEqual([`${root}/src/app/page.tsx`]);
  });

  it('a binary file is listed as no file at that path; a long file is cut with the note; a word like Node.js unresolved', async () => {
    const { root, attachNamedFiles } = await on({ 'data.json': 'ab\0cd', 'big.md': 'x'.repeat(8001) });
    const { section } = await attachNamedFiles(root, 'data.json big.md Node.js', []);
    expect(section).toContain('- `data.json` — no file at that path\n- `Node.js` — no file at that path\n');
    expect(section).toContain(
      `##### big.md\n\`\`\`\n${'x'.repeat(8000)}\n\n... (file truncated — 1 more bytes)\n\`\`\``,
    );
  });

  it('a named file open in a tab is not read and counts as resolved', async () => {
    const { host, root, attachNamedFiles } = await on({ 'src/a.ts': 'A' }, [], [{ path: 'src/a.ts', content: 'A' }]);
    const { section, resolved } = await attachNamedFiles(root, 'src/a.ts', [{ path: `${root}/src/a.ts` } as EditorTab]);
    expect(section).toContain('open in an editor tab');
    expect(resolved.has(`${root}/src/a.ts`)).toBe(true);
    expect(host.calls.filter((c) => c.cmd === 'read_file')).toHaveLength(1);
  });
});

describe('buildWorkspaceContext', () => {
  it('no workspace gives the empty text', async () => {
    host = await startRealHost({ openWorkspace: false });
    vi.resetModules();
    const { buildWorkspaceContext } = await import('./workspaceContext');
    expect(await buildWorkspaceContext('anything')).toBe('');
  });

  it('a blank goal with no tabs seeds entry points, never a hidden file however recent', async () => {
    const { root, buildWorkspaceContext } = await on({
      'README.md': '# R\n',
      'src/index.ts': 'i',
      'src/zz.ts': 'z',
      '.env.local': 'SECRET=1',
      'notes.txt': 'n',
    });
    const future = new Date(Date.now() + 60_000);
    utimesSync(join(root, '.env.local'), future, future);
    const text = await buildWorkspaceContext('  ');
    expect(text.startsWith('## Workspace context (auto-collected)\n\n### Entry-point files (auto-seeded)\n')).toBe(
      true,
    );
    const labels = [...text.matchAll(/^#### (.+)$/gm)].map((m) => m[1]);
    expect(labels.slice(0, 2)).toEqual(['README.md', 'src/index.ts']);
    expect(labels).toContain('notes.txt');
    expect(text).not.toContain('SECRET');
    expect(text).toContain('### Project structure');
    expect(text).not.toContain('### Files you named');
  });

  it('one open tab that is not active is listed without contents, and then no entry points', async () => {
    const { buildWorkspaceContext } = await on(
      { 'src/a.ts': 'secret body' },
      [],
      [{ path: 'src/a.ts', content: 'l1\nl2\nl3' }],
    );
    const text = await buildWorkspaceContext('');
    expect(text).toContain('### Open in the editor\n- src/a.ts — 3 lines, typescript\n\n### Project structure');
    expect(text).not.toContain('Current file');
    expect(text).not.toContain('Entry-point');
  });

  it('the active tab brings its buffer; semantic matches skip open and named files, keep the floor, and fall back to the preview', async () => {
    const { root, buildWorkspaceContext } = await on(
      { 'src/a.ts': 'A', 'src/b.ts': 'B', 'src/c.ts': 'C' },
      [],
      [{ path: 'src/a.ts', content: 'unsaved' }],
      'src/a.ts',
    );
    const query = vi.fn(async () => [
      { path: `${root}/src/a.ts`, relPath: 'src/a.ts', score: 0.9, preview: 'pa' },
      { path: `${root}/src/b.ts`, relPath: 'src/b.ts', score: 0.8, preview: 'pb' },
      { path: `${root}/gone.ts`, relPath: 'gone.ts', score: 0.5, preview: 'stored preview' },
      { path: `${root}/src/c.ts`, relPath: 'src/c.ts', score: 0.2, preview: 'pc' },
    ]);
    const text = await buildWorkspaceContext('tweak src/b.ts', { semantic: query });
    expect(query).toHaveBeenCalledWith('tweak src/b.ts', 5, root);
    expect(text).toContain('### Current file (active tab)\n```typescript\n// src/a.ts\nunsaved\n```');
    expect(text).toContain('#### gone.ts  _(score 0.50)_\n```\nstored preview\n```');
    expect(text).not.toContain('src/c.ts  _(score');
    expect(text).not.toContain('src/b.ts  _(score');
  });

  it.each([
    [
      'an index that answers, none of whose files is close enough',
      [{ score: 0.1 }],
      '_No tabs open and no file close enough to the request in the semantic-search index — these',
    ],
    ['no index', [], '_No tabs open and no semantic-search index — these'],
  ])('seeded entry points with %s say so', async (_, scores, note) => {
    const { root, buildWorkspaceContext } = await on({ 'README.md': '# r\n', 'src/a.ts': 'A' });
    const query = async () =>
      scores.map((h) => ({ path: `${root}/src/a.ts`, relPath: 'src/a.ts', preview: 'A', ...h }));
    const text = await buildWorkspaceContext('do something', { semantic: query });
    expect(text).toContain(`### Entry-point files (auto-seeded)\n\n${note}`);
  });
});

describe('the project foundation', () => {
  const BLUEPRINT = '# Blueprint\n\n## What we are building\nA ledger.\n';
  const BACKLOG = '{\n  "version": 1,\n  "epics": []\n}';
  const GENESIS = '# Genesis\n\n## Roadmap (Planner)\n- E1\n';
  const architecture = async () => '### Architecture (.velmar/architect.json)\nstack: postgres';

  it.each<{ name: string; files: Record<string, string>; sections: string[] }>([
    { name: 'no file', files: {}, sections: [] },
    {
      name: 'only the backlog',
      files: { '.velmar/backlog.json': BACKLOG },
      sections: ['Backlog (.velmar/backlog.json)'],
    },
    {
      name: 'all three, a blank one left out',
      files: { '.velmar/genesis.md': GENESIS, '.velmar/backlog.json': '  \n', '.velmar/blueprint.md': BLUEPRINT },
      sections: ['Blueprint (.velmar/blueprint.md)', 'Genesis document (.velmar/genesis.md)'],
    },
    {
      name: 'all three, in the order Blueprint, backlog, Genesis',
      files: { '.velmar/genesis.md': GENESIS, '.velmar/backlog.json': BACKLOG, '.velmar/blueprint.md': BLUEPRINT },
      sections: [
        'Blueprint (.velmar/blueprint.md)',
        'Backlog (.velmar/backlog.json)',
        'Genesis document (.velmar/genesis.md)',
      ],
    },
  ])('$name', async ({ files, sections }) => {
    const { buildWorkspaceContext } = await on({ 'src/a.ts': 'a', ...files });
    const text = await buildWorkspaceContext('', { architecture });
    expect([...text.matchAll(/^#### (.+\(\.velmar\/.+\))$/gm)].map((m) => m[1])).toEqual(sections);
    if (sections.length) {
      // Right after the Architect section, before everything the walk finds.
      expect(text).toContain('stack: postgres\n\n### Project foundation (read as priority context)\n\n#### ');
      expect(text.indexOf('### Project foundation')).toBeLessThan(text.indexOf('### Project structure'));
    } else {
      expect(text).not.toContain('Project foundation');
    }
    // The walk still never enters .velmar.
    expect(text.slice(text.indexOf('### Project structure'))).not.toMatch(/genesis|backlog|blueprint/);
  });

  it('the whole block is cut at 12,000 UTF-16 units with a truncation line, never inside a surrogate pair', async () => {
    const head = '### Project foundation (read as priority context)\n\n#### Blueprint (.velmar/blueprint.md)\n';
    // The astral character's two units straddle the cut.
    const blueprint = 'b'.repeat(12000 - head.length - 1) + '😀' + 'c'.repeat(500);
    const { root, renderProjectFoundation } = await on({
      '.velmar/blueprint.md': blueprint,
      '.velmar/genesis.md': GENESIS,
    });
    const text = await renderProjectFoundation(root);
    const whole = `${head}${blueprint}\n\n#### Genesis document (.velmar/genesis.md)\n${GENESIS.trim()}`;
    expect(text).toBe(
      `${whole.slice(0, 11999)}\n\n... (project foundation truncated — ${whole.length - 11999} more characters)`,
    );
    const exact = 'x'.repeat(12000 - head.length);
    const fits = await on({ '.velmar/blueprint.md': exact });
    expect(await fits.renderProjectFoundation(fits.root)).toBe(head + exact);
  });

  it('a .velmar that links outside the workspace is not read', async () => {
    const { root, host: real, renderProjectFoundation } = await on({ 'src/a.ts': 'a' });
    const base = real.base;
    mkdirSync(join(base, 'elsewhere'));
    writeFileSync(join(base, 'elsewhere/blueprint.md'), 'OUTSIDE SECRET');
    symlinkSync(join(base, 'elsewhere'), join(root, '.velmar'));
    expect(await renderProjectFoundation(root)).toBe('');
  });
});
