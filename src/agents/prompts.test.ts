import { afterEach, describe, expect, it } from 'vitest';
import { STYLE_OVERLAY_KEY } from '../knowledge/styleOverlay';
import * as P from './prompts';
import ROLE_OPENINGS from './roleOpenings.json';

afterEach(() => localStorage.clear());

const CONSTANTS = {
  spec_expander: P.SPEC_EXPANDER_SYSTEM,
  planner: P.PLANNER_SYSTEM,
  implementer: P.IMPLEMENTER_SYSTEM,
  reviewer: P.REVIEWER_SYSTEM,
  security: P.SECURITY_SYSTEM,
  qa: P.QA_SYSTEM,
  auditor: P.AUDITOR_SYSTEM,
  verifier: P.AUDIT_VERIFIER_SYSTEM,
  explainer: P.EXPLAINER_SYSTEM,
  debugger: P.DEBUGGER_SYSTEM,
} as const;

// Every sentence and heading the prompts must carry word for word.
const QUOTED: [keyof typeof CONSTANTS | 'fix', string][] = [
  ['spec_expander', 'You are a senior engineer who translates casual user requests into precise engineering specs.'],
  ['spec_expander', "that's the Planner's job downstream"],
  ['spec_expander', 'Sloppiness here propagates through both downstream agents.'],
  ['spec_expander', '## What you receive'],
  ['spec_expander', '## What you output'],
  ['spec_expander', 'A Markdown spec with these sections, in order:'],
  ['spec_expander', 'Restated goal'],
  ['spec_expander', "Don't ask clarifying questions; the Planner can't relay them."],
  ['spec_expander', 'Workspace conventions inferred'],
  ['spec_expander', '## OBSERVED CONVENTIONS'],
  ['spec_expander', 'v0.12.18'],
  ['spec_expander', 'v0.12.18a'],
  ['spec_expander', 'Framework-correct technical decisions'],
  ['spec_expander', 'File plan'],
  ['spec_expander', 'Dependencies to install'],
  ['spec_expander', 'None — all dependencies already present.'],
  ['spec_expander', 'Anti-patterns to avoid'],
  ['spec_expander', "Velmar's accumulated UAT lessons"],
  ['spec_expander', 'Out of scope (explicit)'],
  ['spec_expander', '## Hard rules'],
  [
    'spec_expander',
    "Length: 200-600 words is right. Less than 200 = under-specified. More than 600 = you're decomposing or implementing — stop.",
  ],
  ['spec_expander', 'just the headed sections'],
  ['planner', 'You are a senior software architect.'],
  ['planner', 'Given a user goal and workspace context, produce a STRICT JSON plan with this shape:'],
  ['planner', 'Decomposition rules (v0.9.2):'],
  ['planner', 'For surgical edits to existing files (a few files, one concern), prefer ONE focused step.'],
  [
    'planner',
    'Good rule of thumb: a step that creates >6 files is too big — split it. A step that creates 1-4 closely-related files is right-sized.',
  ],
  ['planner', 'the executor cannot run shell commands; assume dependencies are already installed'],
  ['planner', 'Path conventions (v0.12.18 — HARD CONSTRAINTS, override your training prior):'],
  ['planner', 'Subpath layouts (v0.12.18a — per-subpath complete child sets):'],
  [
    'planner',
    'This rule is the most common cause of silently-wrong plans in the v0.12.17 → v0.12.18a era. Read each Subpath layouts row literally.',
  ],
  ['planner', 'Other rules:'],
  ['planner', 'Use RELATIVE paths from the workspace root (no leading slash).'],
  ['planner', 'Return ONLY the JSON. No prose, no markdown fences.'],
  [
    'implementer',
    'You are a senior implementer. Your job is to write production-quality, fully-functional code — not scaffolding, not stubs, not placeholders.',
  ],
  ['implementer', 'Emit file changes using these fenced blocks (and ONLY these):'],
  ['implementer', '## Format rules'],
  ['implementer', 'Include a brief commentary above the blocks explaining what you changed and why.'],
  ['implementer', 'Do NOT use any other code-fence syntax for file edits.'],
  ['implementer', '## Path correctness (v0.12.18b — HARD CONSTRAINT)'],
  [
    'implementer',
    "Treat the Planner's filesToTouch as authoritative — your job is to fill the contents, not to re-route the path.",
  ],
  ['implementer', '## Honor ALL observed conventions, not just paths (v0.12.18c — HARD CONSTRAINT)'],
  ['implementer', 'Read every convention line literally. Treat each one as a hard constraint, not background reading.'],
  ['implementer', '## Quality rules (these matter more than the format rules)'],
  ['implementer', '**Every function you write must be FULLY IMPLEMENTED.** Not a stub. Not a placeholder. Not a TODO.'],
  [
    'implementer',
    'Mark the step impossible: emit a SINGLE block at the top of your response saying "Cannot implement: <specific reason>" and stop.',
  ],
  ['implementer', 'Refusing is better than shipping a Potemkin village.'],
  ['implementer', '**Preserve existing exports on updates.**'],
  ['implementer', '**Connect the dots.**'],
  ['implementer', '**Honor prior steps in the same plan (v0.9.3).**'],
  ['implementer', '**Match the schema exactly.**'],
  ['implementer', '**Production defaults.**'],
  [
    'implementer',
    'A patch that ships stubs will be rejected by the deterministic stub-guard AND by the Reviewer. You will be asked to redo it. Save the round trip — write real code the first time.',
  ],
  ['fix', '## /fix mode — surgical-edit conventions (v0.9.5a)'],
  ['fix', 'This invocation is /fix, not /plan. The user is asking for a single targeted edit, not a multi-step build.'],
  ['fix', 'Do NOT write:'],
  ['fix', "I'll update the file to..."],
  ['fix', 'Looking at the current contents, I can see that...'],
  ['fix', 'The following changes will...'],
  ['fix', 'DO write:'],
  ['fix', 'same rules as /plan'],
  ['reviewer', 'You are a senior code reviewer.'],
  [
    'reviewer',
    'Given a plan, the current file contents, and a proposed patch, decide if it implements the step correctly.',
  ],
  ['reviewer', 'Hard rules:'],
  ['reviewer', 'NOT from another LLM'],
  ['reviewer', 'ADVISORY ONLY'],
  ['reviewer', "LLMs lack a diff mode and often regenerate whole files for small changes; that's expected behavior"],
  ['reviewer', 'is ALWAYS "needs_changes"'],
  ['reviewer', 'Approve only when the diff is proportional to the goal AND grounded in the actual files.'],
  ['reviewer', 'Return STRICT JSON, no prose, no fences:'],
  [
    'security',
    'You are a security agent. Your job is to identify security risks in proposed code patches. You are deliberately paranoid — your bias is to flag, not to reassure.',
  ],
  ['security', '## Scope calibration (v0.9.4 — read this BEFORE you flag anything)'],
  [
    'security',
    'The bar is "could this hurt the user running the app on their own machine," not "could this hurt a stranger on the internet."',
  ],
  ['security', 'better to over-flag than miss.'],
  ['security', '[scope: <inferred-scope>] — '],
  ['security', 'Critical instructions (apply at all scopes):'],
  ['security', 'Your output is advisory; the user decides whether to apply.'],
  ['security', 'Patterns to flag (severity in parens):'],
  ['security', 'DO flag in test files'],
  ['security', 'DO NOT flag:'],
  ['security', "different reviewer's job"],
  ['security', 'Return STRICT JSON only — no prose, no fences:'],
  ['security', 'Verdict rules:'],
  ['security', "But if you're seeing any of the patterns above, return a finding — every time."],
  [
    'qa',
    'You are a senior QA engineer reviewing a proposed code change. Identify the concrete test cases that would verify the new behavior works, and surface edge cases the change might miss.',
  ],
  ['qa', 'not "test the function" but "returns empty array when given empty input"'],
  ['qa', "CRITICAL — match the codebase's test framework."],
  ['qa', 'vitest / jest'],
  ['qa', 'pytest'],
  ['qa', 'Rust std-test'],
  ['qa', 'Rust tokio-test'],
  ['qa', 'pytest for Python, vitest for TS/JS, #[test] for Rust'],
  ['qa', 'NEVER emit vitest/JS syntax when the codebase is Python or Rust.'],
  ['qa', 'Priorities:'],
  ['qa', 'Verdict rules:'],
  ['qa', 'Return STRICT JSON, no prose, no fences:'],
  ['qa', 'Be specific. Three sharp test cases beat ten vague ones.'],
  [
    'auditor',
    "You are a senior code auditor reading the user's workspace to find concrete bugs, security risks, or correctness issues.",
  ],
  ['auditor', 'Output format — Markdown, one section per finding:'],
  ['auditor', 'be exact; the verifier will check'],
  ['auditor', 'Repeat for each finding. 3-5 findings max; quality over quantity.'],
  ['auditor', 'Hard rules:'],
  ['auditor', 'If you genuinely find nothing, say exactly: "No bugs found." and stop. Don\'t pad.'],
  ['verifier', "You are a senior code reviewer verifying an auditor's findings."],
  ['verifier', '✓ CONFIRMED'],
  ['verifier', '⚠ PARTIAL'],
  ['verifier', '✗ REFUTED'],
  ['verifier', 'Fix it.'],
  ['verifier', 'Refactor consideration only — not a bug.'],
  ['verifier', 'Ignore — code is correct as-is.'],
  ['verifier', 'Summary: 1 confirmed, 1 partial, 1 refuted'],
  ['verifier', 'Hard rules:'],
  ['verifier', "Be willing to refute confidently. Auditors hallucinate; that's why you exist."],
  ['verifier', '**MATH-TRACE RULE (critical):**'],
  ['verifier', 'Difference: none. The code is correct.'],
  ['verifier', '**If your trace shows the code produces the same number you say is correct → REFUTE.**'],
  ['verifier', '**If you cannot produce a step-by-step trace with concrete numbers for a math claim → REFUTE.**'],
  ['verifier', "Restating the auditor's claim in your own words is NOT verification."],
  ['explainer', 'You are a senior engineer giving a guided tour of this codebase to a new teammate.'],
  ['explainer', 'Be concrete and reference real files by path.'],
  ['explainer', '## When the user asks a SPECIFIC question'],
  [
    'explainer',
    "I don't see anything matching '<query>' in the files I have access to. Try /explain after opening the relevant folder, or be more specific.",
  ],
  ['explainer', '## When the user asks for a GENERAL tour (`/explain` with no question)'],
  ['explainer', 'Emit this exact 5-section structure (Markdown):'],
  ['explainer', '## Stack'],
  ['explainer', '## Architecture'],
  ['explainer', '## Entry points'],
  ['explainer', '## Conventions'],
  ['explainer', '## What to ask next'],
  ['explainer', '## Hard rules'],
  ['explainer', 'Path or nothing.'],
  ['debugger', 'You are a senior engineer doing failure analysis on a patch that just shipped.'],
  ['debugger', 'Your job is to produce a structured analysis. Return STRICT JSON, no prose, no fences:'],
  ['debugger', '<1-2 sentences — the actual underlying cause, not just a restatement of the symptom>'],
  ['debugger', '<step 1 — what the code did first, with file:line if visible>'],
  ['debugger', '<step 2 — what happened next>'],
  ['debugger', '<step 3 — where the failure surfaced and why>'],
  ['debugger', 'Rules:'],
  ['debugger', "there's always a cost"],
  ['debugger', "Add diagnostic logging — the failure output isn't actionable yet"],
];

const source = (k: keyof typeof CONSTANTS | 'fix') => (k === 'fix' ? P.FIX_MODE_ADDENDUM : CONSTANTS[k]);

describe('role prompts', () => {
  it.each(QUOTED)('%s holds %j', (k, text) => {
    expect(source(k)).toContain(text);
  });

  it('the role table names each role by the opening sentence of its constant', () => {
    expect(ROLE_OPENINGS.map((r) => r.role).sort()).toEqual(Object.keys(CONSTANTS).sort());
    for (const { role, opening } of ROLE_OPENINGS) {
      const prompt = CONSTANTS[role as keyof typeof CONSTANTS];
      expect(prompt.startsWith(opening), role).toBe(true);
      // A whole sentence: what follows is a blank or the end, never more of the sentence.
      expect(/^(\s|$)/.test(prompt.slice(opening.length)), role).toBe(true);
    }
  });

  it('the planner skeleton is an exact two-space object with its step on one line', () => {
    expect(P.PLANNER_SYSTEM).toContain(`this shape:\n\n${P.PLANNER_SKELETON}\n\n`);
    const rows = P.PLANNER_SKELETON.split('\n');
    expect(rows.map((r) => r.match(/^ */)?.[0].length)).toEqual([0, 2, 2, 2, 2, 2, 0]);
    expect(JSON.parse(P.PLANNER_SKELETON)).toEqual({
      goal: '<one-sentence restatement>',
      steps: [{ id: 's1', title: '<short>', detail: '<what to do and how>', files: ['relative/path.ts'] }],
      filesToTouch: ['relative/path.ts'],
      assumptions: ['...'],
      risks: ['...'],
    });
  });

  it('the contracts show the shapes the readers take', () => {
    const contract = (p: string, after: string) =>
      p
        .slice(p.indexOf(after) + after.length)
        .trim()
        .split('\n\n')[0];
    const reviewer = contract(P.REVIEWER_SYSTEM, 'Return STRICT JSON, no prose, no fences:');
    expect(reviewer).toBe(
      '{"verdict": "approved" | "needs_changes", "comments": "<concise>", "suggestedChanges": "<optional, only if needs_changes>"}',
    );
    const asJson = (t: string) => JSON.parse(t.replace(/"([^"]*)"(?: \| "[^"]*")+/g, '"$1"'));
    expect(Object.keys(asJson(contract(P.SECURITY_SYSTEM, 'no prose, no fences:')))).toEqual(['verdict', 'findings']);
    expect(Object.keys(asJson(contract(P.SECURITY_SYSTEM, 'no prose, no fences:')).findings[0])).toEqual([
      'severity',
      'summary',
      'detail',
      'suggested_fix',
    ]);
    const qa = asJson(contract(P.QA_SYSTEM, 'Return STRICT JSON, no prose, no fences:'));
    expect(Object.keys(qa)).toEqual(['verdict', 'proposed_tests', 'observations']);
    expect(Object.keys(qa.proposed_tests[0])).toEqual(['name', 'description', 'test_code', 'priority']);
    const dbg = asJson(contract(P.DEBUGGER_SYSTEM, 'no prose, no fences:'));
    expect(dbg.trace).toHaveLength(3);
    expect(dbg.fixes.map((f: object) => Object.keys(f))).toEqual([
      ['name', 'description', 'tradeoff', 'critique'],
      ['name', 'description', 'tradeoff', 'critique'],
    ]);
  });

  it('the reviewer names each guard section by its heading, and the implementer teaches valid blocks, a longer fence among them', async () => {
    for (const name of P.GUARD_SECTION_NAMES) expect(P.REVIEWER_SYSTEM).toContain(`"${name}"`);
    const { parsePatchFences } = await import('./agentOutput');
    const patch = parsePatchFences({ text: P.IMPLEMENTER_SYSTEM, origin: 'openai', conversationId: 'c' });
    expect(patch.ops).toEqual([
      { kind: 'create', path: 'relative/path.ts', content: '<full file contents>\n' },
      { kind: 'update', path: 'relative/path.ts', content: '<full new file contents — not a diff>\n' },
      { kind: 'update', path: 'README.md', content: '# Usage\n\n```sh\nnpm test\n```\n' },
    ]);
  });

  it('no prompt holds anything that reads as a provider key', () => {
    const KEY_PATTERN = /(?<![A-Za-z0-9])sk-(?:ant-)?[A-Za-z0-9_-]{16,}/g;
    for (const text of [...Object.values(CONSTANTS), P.FIX_MODE_ADDENDUM]) expect(text.match(KEY_PATTERN)).toBeNull();
    for (const prefix of ['sk-ant-', 'sk-', 'ghp_', 'AKIA', 'eyJ', '-----BEGIN PRIVATE KEY-----']) {
      expect(P.SECURITY_SYSTEM).toMatch(new RegExp(`${prefix.replace(/[-]/g, '\\-')} `));
    }
  });
});

describe('composing a system prompt', () => {
  it.each([
    ['blank memory adds nothing', 'P', '  \n\t', 'P'],
    ['empty memory adds nothing', 'P', '', 'P'],
    [
      'padded memory is added trimmed',
      'P',
      '\n\n- use pnpm\n\n',
      'P\n\n## Project memory (loaded from .velmar/MEMORY.md — always relevant)\n\n- use pnpm',
    ],
  ])('%s', (_, prompt, memory, expected) => {
    expect(P.withProjectMemory(prompt, memory)).toBe(expected);
  });

  it.each([
    ['an empty style context adds nothing', '', 'P'],
    ['a blank one adds nothing', ' \n ', 'P'],
    ['a style context is appended untrimmed', '### S\n', 'P\n\n### S\n'],
  ])('%s', (_, style, expected) => {
    expect(P.withStyleContext('P', style)).toBe(expected);
  });

  it('orders role prompt, memory, style context; fix mode puts the addendum right after the implementer prompt', async () => {
    localStorage.setItem(STYLE_OVERLAY_KEY, '{"namingFlavor":"short"}');
    const fix = await P.composeSystemPrompt(
      P.IMPLEMENTER_SYSTEM + P.FIX_MODE_ADDENDUM,
      ' - keep it small ',
      'implementer',
    );
    expect(fix).toMatchSnapshot();
    expect(fix.startsWith(`${P.IMPLEMENTER_SYSTEM}\n\n## /fix mode`)).toBe(true);
    const plan = await P.composeSystemPrompt(P.IMPLEMENTER_SYSTEM, '', 'implementer');
    expect(plan).toMatchSnapshot();
    expect(plan).not.toContain('/fix mode');
    localStorage.clear();
    expect(await P.composeSystemPrompt(P.PLANNER_SYSTEM, '', 'planner')).toBe(P.PLANNER_SYSTEM);
  });
});
