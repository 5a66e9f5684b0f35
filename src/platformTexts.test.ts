// @vitest-environment node
// What the page says names this platform: no Mac key glyphs, no Mac-only places or products, no
// other product's palette. Text meant for a Mac keyboard sits in the Mac branch of a condition,
// which is the only place it may appear.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = path.resolve(__dirname);
const FOREIGN = /⌘|⌥|⇧|\bCmd\b|\bCommand\+|\bmacOS\b|\bOS X\b|Keychain|Finder|Spotlight|Photoshop|Sequoia/;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return e.name === 'test' ? [] : sources(p);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) && !e.name.endsWith('.d.ts') ? [p] : [];
  });
}

/** Text the user can read: string literals, template pieces and JSX text outside a Mac branch. */
export function foreignTexts(file: string, text: string): string[] {
  const source = ts.createSourceFile(
    file,
    text,
    ts.ScriptTarget.Latest,
    true,
    file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS,
  );
  const found: string[] = [];
  const visit = (node: ts.Node, macBranch: boolean) => {
    if (ts.isConditionalExpression(node) && /mac/i.test(node.condition.getText(source))) {
      visit(node.condition, macBranch);
      visit(node.whenTrue, true);
      visit(node.whenFalse, macBranch);
      return;
    }
    // Import paths and the keys of a lookup are code, not text.
    if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) return;
    if (
      ts.isStringLiteralLike(node) ||
      ts.isTemplateHead(node) ||
      ts.isTemplateMiddle(node) ||
      ts.isTemplateTail(node) ||
      ts.isJsxText(node)
    ) {
      if (!macBranch && FOREIGN.test(node.text)) {
        const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
        found.push(`${path.relative(SRC, file)}:${line + 1}: ${node.text.trim().slice(0, 120)}`);
      }
    }
    node.forEachChild((child) => visit(child, macBranch));
  };
  visit(source, false);
  return found;
}

describe('texts of the page', () => {
  it('finds a Mac key name outside a Mac branch, and lets one inside pass', () => {
    expect(foreignTexts('a.tsx', "const a = 'Press ⌘K'; const b = <p>Open Finder</p>;")).toHaveLength(2);
    expect(
      foreignTexts('a.ts', "const a = mac ? '⌘K' : 'Ctrl+K'; const b = isMacPlatform() ? 'macOS' : 'Linux';"),
    ).toEqual([]);
    expect(foreignTexts('a.ts', 'const p = `use ${mac ? "⌘" : "Ctrl+"}K or ⇧↩`;')).toHaveLength(1);
  });

  it('name no other platform’s keys, places or palettes', () => {
    const files = sources(SRC);
    expect(files.length).toBeGreaterThan(100);
    const found = files.flatMap((f) => foreignTexts(f, readFileSync(f, 'utf8')));
    expect(found).toEqual([]);
    // Parsing every source file is slow on a loaded machine.
  }, 120_000);
});
