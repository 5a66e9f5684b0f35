// @vitest-environment node
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { INSPECTOR_BODY } from './inspector-body';
import { extractInspectorBody, INSPECTOR_PROTOCOL, INSPECTOR_SHAPE_ERROR, INSPECTOR_SOURCE } from './inspectorSource';

const repoRoot = join(__dirname, '..', '..');

describe('extractInspectorBody', () => {
  it('gives back the exported body from the real source file', () => {
    expect(extractInspectorBody(INSPECTOR_SOURCE)).toBe(INSPECTOR_BODY);
    expect(INSPECTOR_SOURCE).toBe(readFileSync(join(__dirname, 'inspector-body.ts'), 'utf8'));
  });

  it.each([
    ['the first and the last backtick', 'x `a` y `b` z', 'a` y `b'],
    ['an empty literal', 'export const INSPECTOR_BODY = ``;', ''],
    ['text with quotes and newlines', '// c\nconst A = `\'1\'\n"2"`;\n', '\'1\'\n"2"'],
  ])('takes %s', (_what, text, body) => {
    expect(extractInspectorBody(text)).toBe(body);
  });

  it.each([
    ['no backtick', 'export const INSPECTOR_BODY = "x";'],
    ['one backtick', 'export const INSPECTOR_BODY = `x;'],
    ['an empty text', ''],
  ])('fails on %s with the fixed text', (_what, text) => {
    expect(() => extractInspectorBody(text)).toThrow(INSPECTOR_SHAPE_ERROR);
  });

  it('has the fixed error text', () => {
    expect(INSPECTOR_SHAPE_ERROR).toBe(
      'inspector-body export shape changed — expected `export const INSPECTOR_BODY = `...`;` template literal.',
    );
  });
});

describe('the inspector-body file', () => {
  it('opens with a comment and holds only the two delimiting backticks', () => {
    expect(INSPECTOR_SOURCE.startsWith('//')).toBe(true);
    expect(INSPECTOR_SOURCE.split('`')).toHaveLength(3);
    expect(INSPECTOR_SOURCE.slice(0, INSPECTOR_SOURCE.indexOf('`'))).toContain('export const INSPECTOR_BODY = ');
  });

  it.each([
    ['a backslash (escape sequence)', '\\'],
    ['a substitution opener', '$' + '{'],
    ['a backtick', '`'],
  ])('the body holds no %s', (_what, needle) => {
    expect(INSPECTOR_BODY.includes(needle)).toBe(false);
  });

  it('names the protocol in its first comment', () => {
    const firstComment = INSPECTOR_BODY.slice(INSPECTOR_BODY.indexOf('/*'), INSPECTOR_BODY.indexOf('*/'));
    expect(INSPECTOR_BODY.trimStart().startsWith('/*')).toBe(true);
    expect(firstComment).toContain(INSPECTOR_PROTOCOL);
    expect(INSPECTOR_PROTOCOL).toBe('VELMAR_INSPECTOR_V4');
    expect(INSPECTOR_BODY).not.toContain('VELMAR_INSPECTOR_V3');
  });

  it('parses as a script', () => {
    expect(() => new Function(INSPECTOR_BODY)).not.toThrow();
  });

  it('pins the integrity of the locked html2canvas 1.4.1', () => {
    const pkg = JSON.parse(readFileSync(join(repoRoot, 'node_modules/html2canvas/package.json'), 'utf8'));
    expect(pkg.version).toBe('1.4.1');
    const file = readFileSync(join(repoRoot, 'node_modules/html2canvas/dist/html2canvas.min.js'));
    const integrity = 'sha384-' + createHash('sha384').update(file).digest('base64');
    expect(INSPECTOR_BODY).toContain(`var HTML2CANVAS_INTEGRITY = '${integrity}';`);
  });
});
