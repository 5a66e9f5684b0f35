// Marks each lower-case JSX element of a project file with where its opening tag is written.
// React 19 no longer keeps the element's source on its fiber, so the page itself must carry it
// for the IDE to open the right file and line.
import { parse } from '@babel/parser';
import MagicString from 'magic-string';

export const STAMP_ATTRIBUTE = 'data-velmar-src';

/** Whether a module id names one of the project's own JSX files. */
export function isProjectJsx(id) {
  if (!id || id.startsWith('\0')) return false;
  const file = id.split('?')[0];
  if (file.split('/').includes('node_modules')) return false;
  return file.endsWith('.jsx') || file.endsWith('.tsx');
}

function isIntrinsic(name) {
  return name.type === 'JSXIdentifier' && name.name.charAt(0) >= 'a' && name.name.charAt(0) <= 'z';
}

function alreadyStamped(opening) {
  return opening.attributes.some(
    (a) => a.type === 'JSXAttribute' && a.name.type === 'JSXIdentifier' && a.name.name === STAMP_ATTRIBUTE,
  );
}

function walk(node, visit) {
  if (!node || typeof node.type !== 'string') return;
  visit(node);
  for (const key of Object.keys(node)) {
    if (key === 'loc' || key === 'start' || key === 'end' || key === 'extra' || key.endsWith('Comments')) continue;
    const child = node[key];
    if (Array.isArray(child)) for (const c of child) walk(c, visit);
    else if (child && typeof child === 'object') walk(child, visit);
  }
}

/**
 * The code with ` data-velmar-src={"<file>:<line>:<column>"}` after each lower-case tag name
 * (line and column 1-based, of the opening "<") and its source map; null when there is nothing
 * to mark or the code does not parse (the compiler reports that itself).
 */
export function stampJsx(code, id) {
  const file = id.split('?')[0];
  let ast;
  try {
    ast = parse(code, {
      sourceType: 'module',
      plugins: file.endsWith('.tsx') ? ['jsx', 'typescript'] : ['jsx'],
    });
  } catch {
    return null;
  }
  const out = new MagicString(code);
  let marked = 0;
  walk(ast.program, (node) => {
    if (node.type !== 'JSXOpeningElement' || !isIntrinsic(node.name) || alreadyStamped(node)) return;
    const where = `${file}:${node.loc.start.line}:${node.loc.start.column + 1}`;
    out.appendLeft(node.name.end, ` ${STAMP_ATTRIBUTE}={${JSON.stringify(where)}}`);
    marked += 1;
  });
  if (marked === 0) return null;
  return { code: out.toString(), map: out.generateMap({ hires: true, source: file, includeContent: true }) };
}
