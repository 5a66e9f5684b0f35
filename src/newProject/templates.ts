export interface ProjectTemplate {
  id: string;
  name: string;
  blurb: string;
  recommended?: boolean;
  command(name: string): string;
}

/** POSIX single-quoting: the text is safe as one shell word. */
export function shellQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

export const PROJECT_TEMPLATES: readonly ProjectTemplate[] = [
  {
    id: 'next',
    name: 'Next.js',
    recommended: true,
    blurb: 'Full-stack React with App Router, TypeScript, Tailwind. Best default for most web apps.',
    command: (n) =>
      `npx -y create-next-app@latest ${shellQuote(n)} --ts --tailwind --app --src-dir --import-alias '@/*' --eslint --use-npm --no-turbo --yes`,
  },
  {
    id: 'vite-react',
    name: 'Vite + React',
    recommended: true,
    blurb: 'Lightweight SPA scaffold. Fast dev server, TypeScript, no opinions beyond that.',
    command: (n) => `npx -y create-vite@latest ${shellQuote(n)} --template react-ts --no-interactive`,
  },
  {
    id: 'expo',
    name: 'Expo',
    blurb: 'React Native for iOS / Android / Web from one codebase. TypeScript by default.',
    command: (n) => `npx -y create-expo-app@latest ${shellQuote(n)} --template default --no-install --yes`,
  },
  {
    id: 'sveltekit',
    name: 'SvelteKit',
    blurb: 'Svelte 5 with full-stack routing, TypeScript, Vite under the hood.',
    command: (n) => `npx -y sv create ${shellQuote(n)} --template minimal --types ts --no-add-ons --install npm`,
  },
  {
    id: 'astro',
    name: 'Astro',
    blurb: 'Content-focused static + islands. Best for marketing sites, blogs, docs.',
    command: (n) =>
      `npx -y create-astro@latest ${shellQuote(n)} --template basics --typescript strict --install --no-git --skip-houston --yes`,
  },
  {
    id: 'remix',
    name: 'Remix',
    blurb: 'Server-first React with great form handling. Now part of React Router v7.',
    command: (n) =>
      `npx -y create-remix@latest ${shellQuote(n)} --template remix-run/remix/templates/remix --typescript --install --git false --no-motd --yes`,
  },
];

export function templateById(id: string): ProjectTemplate {
  return PROJECT_TEMPLATES.find((t) => t.id === id) ?? PROJECT_TEMPLATES[0];
}

export function validateProjectName(name: string): string | null {
  if (name.trim() === '') return 'Project name is required.';
  if (name.length > 50) return 'Project name is too long (max 50).';
  if (/[/\\]/.test(name)) return 'Project name cannot contain slashes.';
  if (/^[a-z0-9._-]+$/.test(name)) return null;
  return 'Use lowercase letters, digits, dots, hyphens, or underscores only.';
}

export const LOG_LINES = 30;

// Terminal control sequences (colour, cursor moves, window titles) and stray control characters.
/* eslint-disable no-control-regex -- terminal escape sequences and control characters are what it matches */
const CONTROL =
  /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b\[[0-?]*[ -/]*[@-~]|\x1b[@-Z\\-_]|[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/g;
/* eslint-enable no-control-regex */

/** The log as plain text: no control sequences, and of a line redrawn in place (a spinner) only its last state. */
export function appendLog(log: string, piece: string): string {
  const lines = (log + piece.replace(CONTROL, '')).split('\n').map((line) => {
    const redrawn = line.replace(/\r$/, '').lastIndexOf('\r');
    return redrawn < 0 ? line : line.slice(redrawn + 1);
  });
  return lines.slice(-LOG_LINES).join('\n');
}
