// QA-Gen: the QA agent's critical and recommended test snippets become one created test file
// beside the patch's first source file, with their imports merged.
import type { Patch, ProposedTest, QaReview } from '../agents/agentOutput';

export interface ImportSpec {
  source: string;
  isType: boolean;
  /**
   * Named imports in order of appearance. One name may be bound twice (`add` and `add as plus`,
   * from two tests), so each entry is kept per local binding, not per imported name.
   */
  named: NamedImport[];
  sideEffectOnly: boolean;
  defaultName?: string;
  namespace?: string;
}

export interface NamedImport {
  name: string;
  alias?: string;
}

const localName = (n: NamedImport) => n.alias ?? n.name;

/** Adds the binding unless its local name is taken already: the first one stands. */
function addNamed(list: NamedImport[], item: NamedImport) {
  if (!list.some((n) => localName(n) === localName(item))) list.push(item);
}

export interface QaGenResult {
  patch: Patch;
  testPath: string;
  testCount: number;
}

const IDENT = /^[A-Za-z_$][\w$]*$/;

export const isTestPath = (path: string): boolean => /\.(?:test|spec)\.[mc]?[jt]sx?$/.test(path);

/** A script file gets ".test" before its extension; anything else comes back unchanged. */
export function testPathFor(path: string): string {
  const m = /\.[mc]?[jt]sx?$/.exec(path);
  return m ? `${path.slice(0, m.index)}.test${m[0]}` : path;
}

export function splitLeadingImports(code: string): { imports: string[]; rest: string } {
  const imports: string[] = [];
  let rest = code;
  for (;;) {
    // A statement ends at the ";" right after its module's quotes; an unterminated import stays in the body.
    const m = /^\s*(import\b[^;]*?["'][^"'\n]*["']\s*;)/.exec(rest);
    if (!m) break;
    imports.push(m[1].trim().replace(/\s+/g, ' '));
    rest = rest.slice(m[0].length);
  }
  return { imports, rest };
}

export function parseImportLine(statement: string): ImportSpec | undefined {
  const s = statement.trim().replace(/;\s*$/, '').trim();
  const bare = /^import\s*(["'])([^"']+)\1$/.exec(s);
  if (bare) return { source: bare[2], isType: false, named: [], sideEffectOnly: true };
  const m = /^import\s+(type\s+)?([\s\S]+?)\s*from\s*(["'])([^"']+)\3$/.exec(s);
  if (!m) return undefined;
  let clause = m[2];
  const named: NamedImport[] = [];
  const braced = /\{([^}]*)\}/.exec(clause);
  if (braced) {
    for (const raw of braced[1].split(',')) {
      const item = raw.trim();
      if (!item) continue;
      const alias = /^([A-Za-z_$][\w$]*)\s+as\s+([A-Za-z_$][\w$]*)$/.exec(item);
      if (alias) addNamed(named, { name: alias[1], alias: alias[2] });
      else if (IDENT.test(item)) addNamed(named, { name: item });
    }
    clause = clause.replace(braced[0], '');
  }
  let namespace: string | undefined;
  const star = /\*\s*as\s+([A-Za-z_$][\w$]*)/.exec(clause);
  if (star) {
    namespace = star[1];
    clause = clause.replace(star[0], '');
  }
  const rest = clause.trim().replace(/^,/, '').replace(/,$/, '').trim();
  const spec: ImportSpec = { source: m[4], isType: !!m[1], named, sideEffectOnly: false };
  if (IDENT.test(rest)) spec.defaultName = rest;
  if (namespace) spec.namespace = namespace;
  return spec;
}

export function mergeImports(list: readonly ImportSpec[]): ImportSpec[] {
  const merged = new Map<string, ImportSpec>();
  for (const spec of list) {
    const key = `${spec.isType ? 'type' : 'value'}\u0000${spec.source}`;
    const into = merged.get(key);
    if (!into) {
      merged.set(key, { ...spec, named: [...spec.named] });
      continue;
    }
    into.defaultName ??= spec.defaultName;
    into.namespace ??= spec.namespace;
    for (const item of spec.named) addNamed(into.named, item);
  }
  for (const spec of merged.values()) {
    spec.sideEffectOnly = spec.named.length === 0 && spec.defaultName === undefined && spec.namespace === undefined;
    if (spec.defaultName === undefined) delete spec.defaultName;
    if (spec.namespace === undefined) delete spec.namespace;
  }
  return [...merged.values()];
}

export function printImport(spec: ImportSpec): string {
  if (spec.sideEffectOnly) return `import '${spec.source}';`;
  const parts: string[] = [];
  if (spec.defaultName) parts.push(spec.defaultName);
  if (spec.namespace) parts.push(`* as ${spec.namespace}`);
  if (spec.named.length > 0) {
    const sorted = [...spec.named].sort((a, b) => a.name.localeCompare(b.name));
    parts.push(`{ ${sorted.map((n) => (n.alias ? `${n.name} as ${n.alias}` : n.name)).join(', ')} }`);
  }
  return `import ${spec.isType ? 'type ' : ''}${parts.join(', ')} from '${spec.source}';`;
}

export function buildTestFileContent(tests: readonly ProposedTest[]): string {
  const imports: ImportSpec[] = [
    {
      source: 'vitest',
      isType: false,
      named: [{ name: 'describe' }, { name: 'test' }, { name: 'expect' }],
      sideEffectOnly: false,
    },
  ];
  const bodies: string[] = [];
  for (const t of tests) {
    const { imports: statements, rest } = splitLeadingImports(t.test_code);
    for (const statement of statements) {
      const spec = parseImportLine(statement);
      if (spec) imports.push(spec);
    }
    const body = rest.trim();
    if (body) bodies.push(body);
  }
  return `${mergeImports(imports).map(printImport).join('\n')}\n\n${bodies.join('\n\n')}\n`;
}

const WRITES = (kind: string) => kind === 'create' || kind === 'update';

export function buildQaGenOp(patch: Patch, qa: QaReview): QaGenResult | undefined {
  const kept = (qa.proposed_tests ?? []).filter(
    (t) =>
      typeof t.test_code === 'string' &&
      t.test_code.trim() !== '' &&
      (t.priority === 'critical' || t.priority === 'recommended'),
  );
  if (kept.length === 0) return undefined;
  const target = patch.ops.find((op) => WRITES(op.kind) && 'path' in op && !isTestPath(op.path));
  if (!target || !('path' in target)) return undefined;
  const testPath = testPathFor(target.path);
  if (patch.ops.some((op) => WRITES(op.kind) && 'path' in op && op.path === testPath)) return undefined;
  return {
    patch: { ...patch, ops: [...patch.ops, { kind: 'create', path: testPath, content: buildTestFileContent(kept) }] },
    testPath,
    testCount: kept.length,
  };
}
