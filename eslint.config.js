// Lint for the web UI. Every finding fails CI: fix it, or suppress it on its line with
// `// eslint-disable-next-line <rule> -- why` when the code is right as it stands.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import { importX } from 'eslint-plugin-import-x';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import prettier from 'eslint-config-prettier';
import globals from 'globals';

const root = path.dirname(fileURLToPath(import.meta.url));

// How the UI's folders may import each other.
//
// Open to every module: the shared places
//   src/lib    hostCommands, the logger and small helpers
//   src/ui     shared controls, icons, toasts and the prompt dialog
//   src/shell  the page-side library of the desktop shell
//   src/workbench/features.tsx  the seams that features plug into
// and the engines, which hold no view of their own and which the features' flows drive:
//   src/ai (providers, routing, model catalogues), src/agents (roles, prompts, context),
//   src/patch (guards and the applier), src/knowledge (the project's knowledge files that every
//   role's prompt carries), src/diff (the diff viewer).
// Every other folder src/<feature>/ is a feature. A module outside a feature reaches into it only
// through the feature's store (`use<Name>Store.ts`); beyond that, features talk through the window
// events the workbench names ("velmar:navigate", "velmar:open-composer", ...), which need no
// import. The engines and the shared places obey the same rule towards the features.
// The composition root (the files directly under src/) plugs every feature in and may import any
// of them. Tests and test doubles sit outside the zones: a test reaches into whatever it sets up.
// No import cycles anywhere.
const shared = new Set(['lib', 'ui', 'shell', 'test']);
const engines = new Set(['ai', 'agents', 'patch', 'knowledge', 'diff']);
const folders = fs
  .readdirSync(path.join(root, 'src'), { withFileTypes: true })
  .filter((e) => e.isDirectory())
  .map((e) => e.name);
const features = folders.filter((f) => !shared.has(f) && !engines.has(f));
const src = path.join(root, 'src');
const featureZones = features.map((feature) => ({
  target: folders.filter((f) => f !== feature && f !== 'test').map((f) => `${src}/${f}/**`),
  from: `${src}/${feature}/**`,
  except: [
    `${src}/${feature}/use*Store.{ts,tsx}`,
    ...(feature === 'workbench' ? [`${src}/workbench/features.{ts,tsx}`] : []),
  ],
  message: `Reach the ${feature} feature through its store (use*Store.ts) or the workbench's window events.`,
}));

// Test doubles: only tests import them.
const testDoubles = ['src/test/**', 'src/**/fake[A-Z]*.{ts,tsx}', 'src/**/test[A-Z]*.{ts,tsx}', 'src/**/testing.ts'];
const testFiles = ['src/**/*.test.{ts,tsx}', ...testDoubles];
const doubleZone = {
  target: `${src}/**`,
  from: testDoubles.map((g) => path.join(root, g)),
  message: 'Test doubles are for tests only.',
};

export default tseslint.config(
  {
    ignores: [
      'dist/**',
      'node_modules/**',
      '**/node_modules/**',
      'host/**',
      'e2e/artifacts/**',
      'bench/out/**',
      'test/fixtures/**',
      'packages/velmar-canvas-vite/dist/**',
    ],
  },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  {
    files: ['src/**/*.{ts,tsx}', '*.config.ts'],
    extends: [js.configs.recommended, ...tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: root },
      globals: { ...globals.browser },
    },
    plugins: { 'react-hooks': reactHooks, 'import-x': importX },
    settings: {
      // The import rules follow imports into TypeScript files only when told to parse them.
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createTypeScriptImportResolver({ project: path.join(root, 'tsconfig.json') })],
    },
    rules: {
      // Style rather than faults, or at odds with how this code is meant to be: errors that cross
      // to the UI are plain texts (the host rejects with a string), zustand actions are plain
      // functions that never read `this`, and JSON from outside is checked by hand-written readers.
      '@typescript-eslint/require-await': 'off',
      '@typescript-eslint/unbound-method': 'off',
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
      '@typescript-eslint/no-unsafe-assignment': 'off',
      '@typescript-eslint/no-unsafe-member-access': 'off',
      '@typescript-eslint/no-unsafe-return': 'off',
      '@typescript-eslint/no-unsafe-call': 'off',
      '@typescript-eslint/no-unsafe-argument': 'off',
      '@typescript-eslint/no-unnecessary-type-assertion': 'off',
      '@typescript-eslint/no-redundant-type-constituents': 'off',
      'preserve-caught-error': 'off',
      // A leading underscore marks a name kept on purpose, as tsc's noUnusedParameters reads it.
      '@typescript-eslint/no-unused-vars': [
        'error',
        {
          argsIgnorePattern: '^_',
          varsIgnorePattern: '^_',
          destructuredArrayIgnorePattern: '^_',
          ignoreRestSiblings: true,
        },
      ],
      // A handler prop may start async work; what it must not do is drop a rejection, which
      // no-floating-promises checks where the promise is made.
      '@typescript-eslint/no-misused-promises': ['error', { checksVoidReturn: { attributes: false } }],
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      'import-x/no-self-import': 'error',
    },
  },
  {
    // Tests turn the JSON they sent a fake host back into text, and run generated code to check it.
    files: testFiles,
    rules: {
      '@typescript-eslint/no-base-to-string': 'off',
      '@typescript-eslint/no-implied-eval': 'off',
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: testFiles,
    rules: {
      'import-x/no-restricted-paths': ['error', { zones: [...featureZones, doubleZone] }],
    },
  },
  prettier,
);
