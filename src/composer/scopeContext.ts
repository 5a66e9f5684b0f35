// The part of the planner's prompt that says what the Composer was opened on: the file, the
// selected lines with the lines around them, or the element picked in the running app.
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { toAbsolutePath } from '../patch/paths';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import type { ComposerScope } from './useComposerStore';

export const log = createLogger('composer/runner');

/** Lines `from` to `to` (1-based, inclusive) of the text, clamped to the file. */
export function lineWindow(lines: readonly string[], from: number, to: number): string {
  return lines.slice(Math.max(0, from - 1), Math.max(0, to)).join('\n');
}

const firstLines = (lines: readonly string[]) => lineWindow(lines, 1, 50);

async function readScopeFile(path: string): Promise<string | null> {
  try {
    return await hostCommands.readFile(toAbsolutePath(path, useWorkspaceStore.getState().root));
  } catch {
    return null;
  }
}

type UiScope = Extract<ComposerScope, { kind: 'ui_element' }>;

function clickHeader(scope: UiScope, multi: boolean, fileNote: string): string[] {
  return [
    '=== UI Editor click ===',
    `Source file: ${scope.path}${fileNote}`,
    `Source line: ${scope.line}, column: ${scope.col}`,
    `Element tag: <${scope.tagName}>`,
    `Element selector: ${scope.selector}`,
    multi ? `Multi-select: ${scope.matches!.length} sibling elements match this selector` : '',
  ];
}

async function uiElementContext(scope: UiScope): Promise<string> {
  const matches = scope.matches ?? [];
  const multi = matches.length >= 2;
  const text = await readScopeFile(scope.path);
  if (text === null) {
    log.warn(`could not read ${scope.path}`);
    return [
      ...clickHeader(scope, multi, ' (could not read contents)'),
      '',
      '=== outerHTML at click time ===',
      scope.outerHtml,
    ].join('\n');
  }
  const lines = text.split('\n');
  const out = [
    ...clickHeader(scope, multi, ''),
    '',
    '=== outerHTML at click time (the rendered element) ===',
    scope.outerHtml,
    '',
    `=== source around line ${scope.line} (±15 lines) ===`,
    lineWindow(lines, scope.line - 15, scope.line + 15),
    '',
    '=== file imports (for type/component context) ===',
    firstLines(lines),
  ];
  if (!multi) {
    out.push(
      '',
      "IMPORTANT: edit only the JSX node that produced the element above. Preserve all surrounding markup, props, and handlers unless the user's intent explicitly requires changing them.",
    );
    return out.join('\n');
  }
  const blocks: string[] = [];
  for (const m of matches) {
    if (m.path === scope.path && m.line === scope.line) continue;
    let body: string;
    const source = m.path === scope.path ? lines : (await readScopeFile(m.path))?.split('\n');
    if (source) body = lineWindow(source, m.line - 5, m.line + 5);
    else {
      log.warn(`could not read multi-select match ${m.path}`);
      body = '(source unavailable)';
    }
    blocks.push(`--- match: ${m.path}:${m.line} <${m.tagName}> (${m.selector}) ---\n${body}`);
  }
  if (blocks.length) out.push('', `=== additional match sites (${blocks.length}, ±5 lines each) ===`, ...blocks);
  out.push(
    '',
    `IMPORTANT: the user selected ${matches.length} elements matching selector "${scope.selector}". Apply the requested edit to EVERY match site listed above. Two strategies are acceptable: (a) propagate the same change to each JSX node in place, or (b) refactor the shared markup/styling into one place (a component or class) if the codebase already has a natural home for it. Prefer (b) when the duplication is obvious; otherwise default to (a). Do not edit nodes outside the listed sites.`,
  );
  return out.join('\n');
}

export async function buildScopeContext(scope: ComposerScope): Promise<string> {
  switch (scope.kind) {
    case 'file': {
      if (!scope.path) return '';
      const text = await readScopeFile(scope.path);
      if (text === null) {
        log.warn(`could not read ${scope.path}`);
        return `Active file: ${scope.path} (could not read contents)`;
      }
      return [`Active file: ${scope.path}`, `(${scope.lineCount} lines)`, '', '=== file contents ===', text].join('\n');
    }
    case 'selection': {
      const head = [`Active file: ${scope.path}`, `Selection: lines ${scope.startLine}–${scope.endLine}`, ''];
      const text = await readScopeFile(scope.path);
      if (text === null) {
        log.warn(`could not read ${scope.path}`);
        return [...head, scope.text].join('\n');
      }
      const lines = text.split('\n');
      return [
        ...head,
        '=== selected range with ±10 lines of context ===',
        lineWindow(lines, scope.startLine - 10, scope.endLine + 10),
        '',
        '=== full file imports (for type context) ===',
        firstLines(lines),
      ].join('\n');
    }
    case 'ui_element':
      return uiElementContext(scope);
  }
}
