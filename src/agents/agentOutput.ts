// What the rest of the page reads out of the agents' answers: the records, the file-block
// grammar of the implementer, the tolerant JSON reader, and each role's reader with the record
// that stands in for an answer that does not parse. Model JSON is untrusted: a reader keeps the
// members it does not declare as they came and coerces the ones it declares, so a card that maps
// over `steps` or prints `comments` never meets a value of the wrong type.
import { nanoid } from 'nanoid';
import type { ProviderId } from '../ai/types';

export type JsonObject = Record<string, unknown>;

export interface PlanStep {
  id: string;
  title: string;
  detail: string;
  files: string[];
  [member: string]: unknown;
}

export interface Plan {
  id: string;
  goal: string;
  steps: PlanStep[];
  filesToTouch: string[];
  assumptions: string[];
  risks: string[];
  [member: string]: unknown;
}

export type PatchOp =
  | { kind: 'create'; path: string; content: string }
  | { kind: 'update'; path: string; content: string; expectedBaseline?: string }
  | { kind: 'delete'; path: string }
  | { kind: 'rename'; from: string; to: string };

export type PatchOrigin = ProviderId | 'manual';

export interface Patch {
  id: string;
  conversationId: string;
  origin: PatchOrigin | string;
  ops: PatchOp[];
  planStepId?: string;
  summary?: string;
}

export interface Review {
  id: string;
  patchId: string;
  /** As the model wrote it; only "approved" passes a round. */
  verdict: 'approved' | 'needs_changes' | unknown;
  comments: string;
  suggestedChanges?: string;
  [member: string]: unknown;
}

export interface SecurityFinding {
  severity: 'low' | 'medium' | 'high' | 'critical' | string;
  summary: string;
  detail: string;
  suggested_fix?: string;
  [member: string]: unknown;
}

export interface SecurityReview {
  id: string;
  patchId: string;
  verdict: 'clean' | 'concerns' | 'critical' | unknown;
  findings: SecurityFinding[];
  [member: string]: unknown;
}

export interface ProposedTest {
  name: string;
  description: string;
  test_code: string;
  priority: 'critical' | 'recommended' | 'nice_to_have' | string;
  [member: string]: unknown;
}

export interface QaReview {
  id: string;
  patchId: string;
  verdict: 'good' | 'needs_tests' | 'untestable' | unknown;
  proposed_tests: ProposedTest[];
  observations?: string;
  [member: string]: unknown;
}

export interface DebugFix {
  name: string;
  description: string;
  tradeoff: string;
  critique: string;
  [member: string]: unknown;
}

export interface DebugAnalysis {
  rootCause: string;
  trace: string[];
  fixes: DebugFix[];
  [member: string]: unknown;
}

// ---- The implementer's file blocks ----

// A file block is read the way Markdown reads a fenced code block, so that a file holding a shorter
// fence (a README, a doc comment's example) is read whole: the opening run of three or more
// backticks, "velmar:", the operation word and the rest of its line, then the body up to the first
// line that holds nothing but a run at least as long (blanks around it allowed). The body keeps
// its last line break. A line that ends in the opening run glued to content closes the block too,
// with no final line break, but only when no such closing line follows before the next opening or
// the end of the answer: that is how a file without a final line break is written, and how older
// answers that glued their closing fence still read, while an inner line that merely ends in
// backticks stays content. A block that never closes is not a block.

/** A block's opening line: groups 1 the backtick run, 2 the operation word, 3 the header. Global. */
export const PATCH_FENCE_PATTERN = /(?<!`)(`{3,})velmar:(create|update|delete|rename)([^\n]*)\n/g;

/** Any opening, operation word or not: a glued closing fence is judged up to the next one. */
const ANY_OPENING = /(?<!`)`{3,}velmar:/g;

export interface PatchFence {
  /** The block's span in the answer, both fences included. */
  start: number;
  end: number;
  op: 'create' | 'update' | 'delete' | 'rename';
  header: string;
  body: string;
}

interface Line {
  start: number;
  /** Where the line's text ends: before "\n", and before a "\r" that precedes it. */
  end: number;
  /** Where the next line starts, or -1 after the last one. */
  next: number;
}

function lineAt(text: string, start: number): Line {
  const nl = text.indexOf('\n', start);
  const stop = nl < 0 ? text.length : nl;
  const end = stop > start && text[stop - 1] === '\r' ? stop - 1 : stop;
  return { start, end, next: nl < 0 ? -1 : nl + 1 };
}

const isBlank = (c: string) => c === ' ' || c === '\t';

/** The backtick run that ends the line, trailing blanks aside: [its start, the end of the blanks]. */
function trailingRun(text: string, line: Line): [number, number] {
  let i = line.end;
  while (i > line.start && isBlank(text[i - 1])) i--;
  const runEnd = i;
  while (i > line.start && text[i - 1] === '`') i--;
  return [i, runEnd];
}

/** A line of nothing but a run of at least `n` backticks, blanks around it allowed. */
function closesAlone(text: string, line: Line, n: number): boolean {
  const [runStart, runEnd] = trailingRun(text, line);
  if (runEnd - runStart < n) return false;
  for (let i = line.start; i < runStart; i++) if (!isBlank(text[i])) return false;
  return true;
}

function closingOf(text: string, bodyStart: number, n: number): { bodyEnd: number; end: number } | undefined {
  let glued: { bodyEnd: number; end: number } | undefined;
  // Where the next block opens once a glued fence is seen: a closing line before it wins.
  let nextOpening = Infinity;
  for (
    let line: Line | undefined = lineAt(text, bodyStart);
    line;
    line = line.next < 0 ? undefined : lineAt(text, line.next)
  ) {
    if (glued && nextOpening <= line.end) return glued;
    if (closesAlone(text, line, n)) return { bodyEnd: line.start, end: line.end };
    if (!glued) {
      const [runStart, runEnd] = trailingRun(text, line);
      // Only the last `n` backticks are the fence; any before them are the file's. (A line that is
      // nothing but the run closed the block above.)
      if (runEnd - runStart >= n) {
        glued = { bodyEnd: runEnd - n, end: line.end };
        ANY_OPENING.lastIndex = glued.end;
        nextOpening = ANY_OPENING.exec(text)?.index ?? Infinity;
      }
    }
  }
  return glued;
}

/** Every file block of an answer, left to right, without overlaps. */
export function findPatchFences(text: string): PatchFence[] {
  const fences: PatchFence[] = [];
  const opening = new RegExp(PATCH_FENCE_PATTERN.source, 'g');
  // A block that never closed has no closing line or glued fence of its length after it, so no
  // later block of that length or longer closes either: those are not read again.
  let unclosed = Infinity;
  for (let m = opening.exec(text); m; m = opening.exec(text)) {
    const closing = m[1].length < unclosed ? closingOf(text, m.index + m[0].length, m[1].length) : undefined;
    if (!closing) {
      unclosed = Math.min(unclosed, m[1].length);
      opening.lastIndex = m.index + 1;
      continue;
    }
    fences.push({
      start: m.index,
      end: closing.end,
      op: m[2] as PatchFence['op'],
      header: m[3],
      body: text.slice(m.index + m[0].length, closing.bodyEnd),
    });
    opening.lastIndex = closing.end;
  }
  return fences;
}

const ATTRIBUTE_PATTERN = /(\w+)="([^"]*)"/g;

function headerAttributes(header: string): Map<string, string> {
  const attrs = new Map<string, string>();
  for (const m of header.matchAll(ATTRIBUTE_PATTERN)) attrs.set(m[1], m[2]);
  return attrs;
}

export interface PatchFenceInput {
  text: string;
  origin: string;
  conversationId: string;
  planStepId?: string;
}

function opFrom(word: string, attrs: Map<string, string>, body: string): PatchOp | null {
  // An empty value counts as missing.
  const attr = (name: string) => attrs.get(name) || undefined;
  const path = attr('path');
  switch (word) {
    case 'create':
    case 'update': {
      if (!path) return null;
      return { kind: word, path, content: body };
    }
    case 'delete':
      return path ? { kind: 'delete', path } : null;
    case 'rename': {
      const from = attr('from');
      const to = attr('to');
      return from && to ? { kind: 'rename', from, to } : null;
    }
    default:
      return null;
  }
}

export function parsePatchFences({ text, origin, conversationId, planStepId }: PatchFenceInput): Patch {
  const source = typeof text === 'string' ? text : '';
  const ops: PatchOp[] = [];
  const kept: string[] = [];
  let last = 0;
  for (const fence of findPatchFences(source)) {
    kept.push(source.slice(last, fence.start));
    last = fence.end;
    const op = opFrom(fence.op, headerAttributes(fence.header), fence.body);
    if (op) ops.push(op);
  }
  kept.push(source.slice(last));
  const summary = kept.join('').trim();
  const patch: Patch = { id: nanoid(), conversationId, origin, ops };
  if (planStepId !== undefined) patch.planStepId = planStepId;
  if (summary) patch.summary = summary;
  return patch;
}

// ---- The tolerant JSON reader ----

function parseObject(candidate: string): JsonObject | undefined {
  try {
    const value: unknown = JSON.parse(candidate);
    return isObject(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

const LEADING_FENCE = /^```(?:json)?\s*/i;
const TRAILING_FENCE = /\s*```$/;
const FENCED_OBJECT = /```(?:json)?\s*(\{[\s\S]*?\})\s*```/;

function lastBalancedObject(text: string): string | undefined {
  const end = text.lastIndexOf('}');
  if (end < 0) return undefined;
  let depth = 0;
  let inString = false;
  for (let i = end; i >= 0; i--) {
    const c = text[i];
    if (c === '"') {
      let slashes = 0;
      for (let j = i - 1; j >= 0 && text[j] === '\\'; j--) slashes++;
      if (slashes % 2 === 0) inString = !inString;
      continue;
    }
    if (inString) continue;
    if (c === '}') depth++;
    else if (c === '{' && --depth === 0) return text.slice(i, end + 1);
  }
  return undefined;
}

/** One JSON object out of a model's answer: the whole answer, a fenced block, or the last balanced object. */
export function parseJsonLoose(text: unknown): JsonObject | undefined {
  if (typeof text !== 'string' || text === '') return undefined;
  const whole = text.trim().replace(LEADING_FENCE, '').replace(TRAILING_FENCE, '').trim();
  if (whole.startsWith('{') && whole.endsWith('}')) {
    const obj = parseObject(whole);
    if (obj) return obj;
  }
  const fenced = FENCED_OBJECT.exec(text);
  if (fenced) {
    const obj = parseObject(fenced[1]);
    if (obj) return obj;
  }
  const balanced = lastBalancedObject(text);
  return balanced === undefined ? undefined : parseObject(balanced);
}

// ---- Coercion of what a reader declares ----

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A text member holding another value: a list of texts joined by line breaks, else its JSON text. */
function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (Array.isArray(value) && value.every((v) => typeof v === 'string')) return value.join('\n');
  return JSON.stringify(value) ?? String(value);
}

function asTextList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function asObjectList<T>(value: unknown, shape: (entry: JsonObject) => T): T[] {
  return Array.isArray(value) ? value.filter(isObject).map(shape) : [];
}

/** Coerces the named members that are present; an absent member stays absent. */
function coerce(
  obj: JsonObject,
  texts: readonly string[],
  lists: Readonly<Record<string, (v: unknown) => unknown>> = {},
) {
  const out: JsonObject = { ...obj };
  for (const key of texts) if (key in obj) out[key] = asText(obj[key]);
  for (const [key, fn] of Object.entries(lists)) if (key in obj) out[key] = fn(obj[key]);
  return out;
}

const planStep = (s: JsonObject) => coerce(s, ['id', 'title', 'detail'], { files: asTextList }) as PlanStep;
const securityFinding = (f: JsonObject) =>
  coerce(f, ['severity', 'summary', 'detail', 'suggested_fix']) as SecurityFinding;
const proposedTest = (t: JsonObject) => coerce(t, ['name', 'description', 'test_code', 'priority']) as ProposedTest;
const debugFix = (f: JsonObject) => coerce(f, ['name', 'description', 'tradeoff', 'critique']) as DebugFix;

/** The first `n` characters, never splitting a character made of two code units. */
function firstChars(text: string, n: number): string {
  let units = 0;
  let count = 0;
  while (units < text.length && count < n) {
    const code = text.codePointAt(units) ?? 0;
    units += code > 0xffff ? 2 : 1;
    count++;
  }
  return text.slice(0, units);
}

// ---- The role readers ----

export const PLANNER_UNREADABLE = "planner returned non-JSON output that couldn't be recovered.";
export const DEBUGGER_MALFORMED = 'Debugger returned malformed analysis';
export const SECURITY_UNREADABLE = 'security agent returned non-JSON output';
export const QA_UNREADABLE = 'qa agent returned non-JSON output: ';

export function readPlan(answer: string): Plan {
  const obj = parseJsonLoose(answer);
  if (!obj) throw new Error(`${PLANNER_UNREADABLE}\n\nRaw output:\n${answer}`);
  // The model's own id wins over the new one.
  const plan = coerce({ id: nanoid(), ...obj }, ['id', 'goal'], {
    steps: (v) => asObjectList(v, planStep),
    filesToTouch: asTextList,
    assumptions: asTextList,
    risks: asTextList,
  });
  return plan as Plan;
}

export function readReview(answer: string): Review {
  const obj = parseJsonLoose(answer);
  if (!obj) return { id: nanoid(), patchId: '', verdict: 'needs_changes', comments: answer };
  return { ...coerce(obj, ['comments', 'suggestedChanges']), id: nanoid(), patchId: '' } as Review;
}

export function readSecurityReview(answer: string): SecurityReview {
  const obj = parseJsonLoose(answer);
  if (!obj) {
    const finding: SecurityFinding = { severity: 'low', summary: SECURITY_UNREADABLE, detail: firstChars(answer, 800) };
    return { id: nanoid(), patchId: '', verdict: 'concerns', findings: [finding] };
  }
  const review = coerce(obj, [], { findings: (v) => asObjectList(v, securityFinding) });
  // Missing or null is "no findings".
  if (!('findings' in review)) review.findings = [];
  return { ...review, id: nanoid(), patchId: '' } as SecurityReview;
}

export function readQaReview(answer: string): QaReview {
  const obj = parseJsonLoose(answer);
  if (!obj) {
    return {
      id: nanoid(),
      patchId: '',
      verdict: 'needs_tests',
      proposed_tests: [],
      observations: QA_UNREADABLE + firstChars(answer, 800),
    };
  }
  const review = coerce(obj, ['observations'], { proposed_tests: (v) => asObjectList(v, proposedTest) });
  if (!('proposed_tests' in review)) review.proposed_tests = [];
  return { ...review, id: nanoid(), patchId: '' } as QaReview;
}

export function readDebugAnalysis(answer: string): DebugAnalysis {
  const obj = parseJsonLoose(answer);
  if (!obj || !Array.isArray(obj.fixes)) throw new Error(DEBUGGER_MALFORMED);
  const analysis = coerce(obj, ['rootCause'], { trace: asTextList, fixes: (v) => asObjectList(v, debugFix) });
  if (typeof analysis.rootCause !== 'string' || analysis.rootCause === '') throw new Error(DEBUGGER_MALFORMED);
  return analysis as DebugAnalysis;
}

/** The auditor's "nothing found" answer, after which the verifier is skipped. */
export function auditFoundNothing(answer: string): boolean {
  return /no\s+(?:bugs|issues|findings|problems)\s+found/i.test(answer);
}
