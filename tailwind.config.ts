import type { Config } from 'tailwindcss';

const tokens = [
  'bg-0',
  'bg-1',
  'bg-2',
  'bg-3',
  'bg-chrome',
  'bg-inset',
  'edge',
  'ink-0',
  'ink-1',
  'ink-2',
  'accent',
  'accent-claude',
  'accent-openai',
  'danger',
  'warn',
  'ok',
] as const;

// Tokens hold bare "r g b" channels so every utility can take an alpha (`bg-accent/10`).
const colors = Object.fromEntries(tokens.map((t) => [t, `rgb(var(--${t}) / <alpha-value>)`]));

export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  // Defined here before any markup names it (the chat's streaming dots).
  safelist: ['dot-pulse'],
  darkMode: 'class',
  theme: {
    extend: {
      colors,
      fontFamily: {
        sans: [
          '"Inter Variable"',
          'Inter',
          'system-ui',
          '-apple-system',
          'BlinkMacSystemFont',
          '"Segoe UI"',
          'sans-serif',
        ],
        mono: ['"JetBrains Mono"', '"SF Mono"', 'Menlo', 'Consolas', 'monospace'],
      },
    },
  },
  plugins: [],
} satisfies Config;
