// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { appendLog, LOG_LINES, PROJECT_TEMPLATES, shellQuote, templateById, validateProjectName } from './templates';

describe('validateProjectName', () => {
  it.each<[string, string | null]>([
    ['', 'Project name is required.'],
    ['   ', 'Project name is required.'],
    ['x'.repeat(51), 'Project name is too long (max 50).'],
    ['x'.repeat(50), null],
    ['a/b', 'Project name cannot contain slashes.'],
    ['a\\b', 'Project name cannot contain slashes.'],
    ['My App', 'Use lowercase letters, digits, dots, hyphens, or underscores only.'],
    ["o'brien", 'Use lowercase letters, digits, dots, hyphens, or underscores only.'],
    ['my-app_2.0', null],
  ])('%j', (name, want) => expect(validateProjectName(name)).toBe(want));
});

describe('shellQuote', () => {
  it.each([
    ["O'Brien", "'O'\\''Brien'"],
    ['plain', "'plain'"],
    ['', "''"],
    ["''", "''\\'''\\'''"],
  ])('%j', (text, want) => expect(shellQuote(text)).toBe(want));
});

describe('templates', () => {
  it('keep their order and fall back to the first', () => {
    expect(PROJECT_TEMPLATES.map((t) => t.id)).toEqual(['next', 'vite-react', 'expo', 'sveltekit', 'astro', 'remix']);
    expect(templateById('nope').id).toBe('next');
  });

  // Each generator is told, by its own documented flag, to take defaults for anything not given.
  it.each([
    ['vite-react', "npx -y create-vite@latest 'demo' --template react-ts --no-interactive"],
    [
      'astro',
      "npx -y create-astro@latest 'demo' --template basics --typescript strict --install --no-git --skip-houston --yes",
    ],
    [
      'next',
      "npx -y create-next-app@latest 'demo' --ts --tailwind --app --src-dir --import-alias '@/*' --eslint --use-npm --no-turbo --yes",
    ],
    ['expo', "npx -y create-expo-app@latest 'demo' --template default --no-install --yes"],
    ['sveltekit', "npx -y sv create 'demo' --template minimal --types ts --no-add-ons --install npm"],
    [
      'remix',
      "npx -y create-remix@latest 'demo' --template remix-run/remix/templates/remix --typescript --install --git false --no-motd --yes",
    ],
  ])('%s command', (id, want) => expect(templateById(id).command('demo')).toBe(want));
});

describe('appendLog', () => {
  it('drops colour codes and keeps the last lines only', () => {
    let log = '';
    for (let i = 1; i <= 40; i++) log = appendLog(log, `\x1b[32mline ${i}\x1b[0m\n`);
    const lines = log.split('\n');
    expect(lines).toHaveLength(LOG_LINES);
    expect(lines[0]).toBe('line 12');
    expect(lines.at(-2)).toBe('line 40');
    expect(log).not.toContain('\x1b');
  });

  it('joins a line continued in the next piece', () => {
    expect(appendLog(appendLog('', 'ab'), 'c\nd')).toBe('abc\nd');
  });

  it.each([
    ['a hidden cursor and a cleared line', '\x1b[?25l\x1b[2KWriting files\x1b[?25h\n', 'Writing files\n'],
    ['a window title', '\x1b]0;npm exec create-vite\x07Done\n', 'Done\n'],
    [
      'a spinner redrawn in place',
      '| Installing\r/ Installing\r- Installed 12 packages\r\n',
      '- Installed 12 packages\r\n',
    ],
    [
      'a prompt drawn with cursor moves',
      '\x1b[1A\x1b[999D\x1b[36m◆\x1b[39m  Select a variant\n',
      '◆  Select a variant\n',
    ],
    ['a bell and a lone escape', 'ok\x07\x1b\n', 'ok\n'],
  ])('shows plain text for %s', (_, piece, want) => {
    expect(appendLog('', piece)).toBe(want);
  });
});
