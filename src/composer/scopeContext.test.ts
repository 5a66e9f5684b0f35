// The scope part of the planner's prompt, with the files read through the real host.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';
import type { ComposerScope } from './useComposerStore';

const numbered = (n: number, prefix = 'line') => Array.from({ length: n }, (_, i) => `${prefix} ${i + 1}`).join('\n');
const range = (from: number, to: number, prefix = 'line') =>
  Array.from({ length: to - from + 1 }, (_, i) => `${prefix} ${from + i}`).join('\n');

let host: RealHost;
let buildScopeContext: typeof import('./scopeContext').buildScopeContext;
let warn: ReturnType<typeof vi.spyOn>;

beforeAll(async () => {
  host = await startRealHost({
    files: { 'hundred.ts': numbered(100), 'twelve.tsx': numbered(12), 'other.tsx': numbered(30, 'other') },
  });
  vi.resetModules();
  ({ buildScopeContext } = await import('./scopeContext'));
  const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
  useWorkspaceStore.setState({ root: host.root });
}, 60_000);
afterAll(() => host.stop());

const abs = (rel: string) => `${host.root}/${rel}`;

describe('buildScopeContext', () => {
  it('a file scope carries the whole text under its line count; no path gives nothing', async () => {
    expect(await buildScopeContext({ kind: 'file', path: abs('twelve.tsx'), lineCount: 12 })).toBe(
      [`Active file: ${abs('twelve.tsx')}`, '(12 lines)', '', '=== file contents ===', numbered(12)].join('\n'),
    );
    expect(await buildScopeContext({ kind: 'file', path: '', lineCount: 0 })).toBe('');
  });

  it('a selection of lines 3–4 in a 100-line file gives lines 1–14 and the first 50', async () => {
    const text = await buildScopeContext({
      kind: 'selection',
      path: abs('hundred.ts'),
      text: 'line 3\nline 4',
      startLine: 3,
      endLine: 4,
    });
    expect(text).toBe(
      [
        `Active file: ${abs('hundred.ts')}`,
        'Selection: lines 3–4',
        '',
        '=== selected range with ±10 lines of context ===',
        range(1, 14),
        '',
        '=== full file imports (for type context) ===',
        range(1, 50),
      ].join('\n'),
    );
  });

  it('a selection at the end of the file is clamped there', async () => {
    const text = await buildScopeContext({
      kind: 'selection',
      path: abs('hundred.ts'),
      text: 'line 99',
      startLine: 99,
      endLine: 99,
    });
    expect(text.split('=== full file')[0]).toContain(`${range(89, 100)}\n\n`);
  });

  it('a ui_element on line 10 of a 12-line file gives lines 1–12 and the single-node instruction', async () => {
    const scope: ComposerScope = {
      kind: 'ui_element',
      path: 'twelve.tsx',
      line: 10,
      col: 7,
      selector: 'button.cta',
      tagName: 'button',
      outerHtml: '<button class="cta">Go</button>',
    };
    expect(await buildScopeContext(scope)).toBe(
      [
        '=== UI Editor click ===',
        'Source file: twelve.tsx',
        'Source line: 10, column: 7',
        'Element tag: <button>',
        'Element selector: button.cta',
        '',
        '',
        '=== outerHTML at click time (the rendered element) ===',
        '<button class="cta">Go</button>',
        '',
        '=== source around line 10 (±15 lines) ===',
        numbered(12),
        '',
        '=== file imports (for type/component context) ===',
        numbered(12),
        '',
        "IMPORTANT: edit only the JSX node that produced the element above. Preserve all surrounding markup, props, and handlers unless the user's intent explicitly requires changing them.",
      ].join('\n'),
    );
  });

  it('a three-site multi-select gives two match blocks and counts 3 elements; an unreadable site is marked', async () => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const scope: ComposerScope = {
      kind: 'ui_element',
      path: 'twelve.tsx',
      line: 10,
      col: 7,
      selector: 'li',
      tagName: 'li',
      outerHtml: '<li>a</li>',
      matches: [
        { path: 'twelve.tsx', line: 10, col: 7, selector: 'li', tagName: 'li' },
        { path: 'twelve.tsx', line: 2, col: 7, selector: 'li', tagName: 'li' },
        { path: 'other.tsx', line: 20, col: 3, selector: 'li', tagName: 'li' },
      ],
    };
    const text = await buildScopeContext(scope);
    expect(text).toContain('Multi-select: 3 sibling elements match this selector\n');
    const tail = text.slice(text.indexOf('=== additional match sites'));
    expect(tail).toBe(
      [
        '=== additional match sites (2, ±5 lines each) ===',
        '--- match: twelve.tsx:2 <li> (li) ---',
        range(1, 7),
        '--- match: other.tsx:20 <li> (li) ---',
        range(15, 25, 'other'),
        '',
        'IMPORTANT: the user selected 3 elements matching selector "li". Apply the requested edit to EVERY match site listed above. Two strategies are acceptable: (a) propagate the same change to each JSX node in place, or (b) refactor the shared markup/styling into one place (a component or class) if the codebase already has a natural home for it. Prefer (b) when the duplication is obvious; otherwise default to (a). Do not edit nodes outside the listed sites.',
      ].join('\n'),
    );

    const gone = await buildScopeContext({
      ...scope,
      matches: [...scope.matches!.slice(0, 2), { ...scope.matches![2], path: 'gone.tsx' }],
    });
    expect(gone).toContain('--- match: gone.tsx:20 <li> (li) ---\n(source unavailable)');
    expect(warn).toHaveBeenCalledWith('[warn] composer/runner: could not read multi-select match gone.tsx');
    warn.mockRestore();
  });

  it.each<[string, ComposerScope, string]>([
    ['file', { kind: 'file', path: 'missing.ts', lineCount: 3 }, 'Active file: missing.ts (could not read contents)'],
    [
      'selection',
      { kind: 'selection', path: 'missing.ts', text: 'const a = 1;\nconst b = 2;', startLine: 4, endLine: 5 },
      'Active file: missing.ts\nSelection: lines 4–5\n\nconst a = 1;\nconst b = 2;',
    ],
    [
      'ui_element',
      {
        kind: 'ui_element',
        path: 'missing.tsx',
        line: 3,
        col: 1,
        selector: 'div.x',
        tagName: 'div',
        outerHtml: '<div class="x"></div>',
        matches: [
          { path: 'missing.tsx', line: 3, col: 1, selector: 'div.x', tagName: 'div' },
          { path: 'missing.tsx', line: 8, col: 1, selector: 'div.x', tagName: 'div' },
        ],
      },
      [
        '=== UI Editor click ===',
        'Source file: missing.tsx (could not read contents)',
        'Source line: 3, column: 1',
        'Element tag: <div>',
        'Element selector: div.x',
        'Multi-select: 2 sibling elements match this selector',
        '',
        '=== outerHTML at click time ===',
        '<div class="x"></div>',
      ].join('\n'),
    ],
  ])('an unreadable %s scope falls back to what the scope itself holds, with a warning', async (_, scope, expected) => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await buildScopeContext(scope)).toBe(expected);
    expect(warn).toHaveBeenCalledWith(`[warn] composer/runner: could not read ${scope.path}`);
    warn.mockRestore();
  });
});
