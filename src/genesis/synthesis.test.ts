// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { GENESIS_PREAMBLE, GENESIS_PROMPTS } from './prompts';
import { GENESIS_ROLES, GENESIS_ROLE_LABELS, type GenesisRole } from './roles';
import {
  extractSection,
  genesisUserMessage,
  parseBacklog,
  splitExplainerOutput,
  synthesizeBlueprint,
  synthesizeGenesisDoc,
} from './synthesis';
import { masterPromptReady, genesisProgress, freshAgents } from './useGenesisStore';

const AT = '2026-12-16T10:00:00.000Z';

describe('splitExplainerOutput', () => {
  it.each([
    { name: 'empty', text: '', tldr: '', onboarding: '', reconciliation: '' },
    { name: 'white space only', text: ' \n\n ', tldr: '', onboarding: '', reconciliation: '' },
    {
      name: 'no "## " line is all TL;DR',
      text: '\n Summary.\n### Not a cut\nMore.\n',
      tldr: 'Summary.\n### Not a cut\nMore.',
      onboarding: '',
      reconciliation: '',
    },
    {
      name: 'summary, onboarding and reconciliation, one empty line added after each heading',
      text: 'We build a ledger.\n\nIt scales.\n## Onboarding (Explainer)\n1. Read the README.\n2. Run it.\n## Reconciled Conflicts (Explainer)\nPostgres wins.\n',
      tldr: 'We build a ledger.\n\nIt scales.',
      onboarding: '## Onboarding (Explainer)\n\n1. Read the README.\n2. Run it.',
      reconciliation: '## Reconciled Conflicts (Explainer)\n\nPostgres wins.',
    },
    {
      name: 'starting with the onboarding heading: no TL;DR',
      text: '## Onboarding (Explainer)\nStep.',
      tldr: '',
      onboarding: '## Onboarding (Explainer)\n\nStep.',
      reconciliation: '',
    },
    {
      name: 'any letter case; other sections dropped; a later match replaces an earlier one',
      text: 'T\n## ONBOARDING first\nA\n## Extras\nB\n## onboarding again\nC\n## Reconciliation\nD',
      tldr: 'T',
      onboarding: '## onboarding again\n\nC',
      reconciliation: '## Reconciliation\n\nD',
    },
    {
      name: '"##" alone or "##x" does not cut',
      text: 'T\n##\n##x\n## \nY',
      tldr: 'T\n##\n##x\n## \nY',
      onboarding: '',
      reconciliation: '',
    },
  ])('$name', ({ text, tldr, onboarding, reconciliation }) => {
    expect(splitExplainerOutput(text)).toEqual({ tldr, onboarding, reconciliation });
  });
});

describe('parseBacklog', () => {
  const failed = (title: string, rationale: string) => ({
    version: 1,
    generatedAt: AT,
    epics: [{ id: 'E1', title, rationale, stories: [] }],
  });
  const NO_BLOCK = failed(
    'Backlog parse failed',
    "Planner didn't emit a fenced ```json``` block. Edit this file directly or re-run Genesis.",
  );
  const invalid = (message: string) =>
    failed(
      'Backlog JSON parse failed',
      `Planner emitted invalid JSON: ${message}. Edit this file directly or re-run Genesis.`,
    );
  const epic = {
    id: 'E1',
    title: 'Ledger',
    rationale: 'r',
    stories: [{ id: 'E1-S1', epic: 'E1', title: 't', acceptanceCriteria: ['a'], points: 3, status: 'todo' }],
  };
  let parserMessage = '';
  try {
    JSON.parse('{"epics": [}\n');
  } catch (e) {
    parserMessage = (e as Error).message;
  }

  it.each([
    { name: 'no block', text: 'Just prose.', expected: NO_BLOCK },
    { name: 'a fence of another language', text: '```ts\n{"epics":[]}\n```', expected: NO_BLOCK },
    // The white space after the fence word is given back to make the one character the block needs.
    {
      name: 'a json fence holding only a line break',
      text: '```json\n```',
      expected: invalid('Unexpected end of JSON input'),
    },
    { name: 'a json fence holding nothing', text: '```json```', expected: NO_BLOCK },
    {
      name: 'a block: epics taken as they are, other members dropped',
      text: `## Roadmap\n\`\`\`json\n${JSON.stringify({ version: 7, epics: [epic], extra: 1 })}\n\`\`\``,
      expected: { version: 1, generatedAt: AT, epics: [epic] },
    },
    {
      name: 'no space after the fence word',
      text: '```json{"epics":[1,2]}```',
      expected: { version: 1, generatedAt: AT, epics: [1, 2] },
    },
    {
      name: 'two blocks: only the first',
      text: '```json\n{"epics":["first"]}\n```\n```json\n{"epics":["second"]}\n```',
      expected: { version: 1, generatedAt: AT, epics: ['first'] },
    },
    {
      name: 'no epics member',
      text: '```json\n{"version":1}\n```',
      expected: { version: 1, generatedAt: AT, epics: [] },
    },
    { name: 'invalid JSON', text: '```json\n{"epics": [}\n```', expected: invalid(parserMessage) },
    { name: 'epics not a list', text: '```json\n{"epics": {"E1": {}}}\n```', expected: invalid('epics is not a list') },
    { name: 'epics a string', text: '```json\n{"epics": "E1"}\n```', expected: invalid('epics is not a list') },
    {
      name: 'a JSON null',
      text: '```json\nnull\n```',
      expected: invalid("Cannot read properties of null (reading 'epics')"),
    },
  ])('$name', ({ text, expected }) => {
    expect(parseBacklog(text, AT)).toEqual(expected);
  });
});

describe('extractSection', () => {
  const IMPL = [
    '## Stack & Structure (Implementer)',
    '',
    '### Stack picks',
    '- FastAPI 0.115',
    '### Proposed file structure',
    'app/',
    '### Rationale paragraph',
    'Why.',
  ].join('\n');
  it.each([
    {
      name: 'a level-3 start runs on through later level-3 headings',
      text: IMPL,
      pattern: /stack picks/i,
      expected: IMPL.split('\n').slice(2).join('\n'),
    },
    {
      name: 'the later subsection runs to the end',
      text: IMPL,
      pattern: /proposed file structure/i,
      expected: 'app/\n### Rationale paragraph\nWhy.'.replace(/^/, '### Proposed file structure\n'),
    },
    {
      name: 'a level-2 heading ends it',
      text: '### Not doing\n- x\n## Next\ny',
      pattern: /not doing/i,
      expected: '### Not doing\n- x',
    },
    {
      name: 'a level-1 heading ends it',
      text: "## What we're NOT doing in v1\n- x\n# Top\ny",
      pattern: /not doing/i,
      expected: "## What we're NOT doing in v1\n- x",
    },
    {
      name: 'bold text is no heading',
      text: "**What we're NOT doing in v1**\n- x",
      pattern: /not doing/i,
      expected: '',
    },
    { name: 'a level-4 heading does not start one', text: '#### Not doing\n- x', pattern: /not doing/i, expected: '' },
    { name: 'no white space after the marks', text: '###Not doing\n- x', pattern: /not doing/i, expected: '' },
    {
      name: 'the first match wins and the heading marks are matched too',
      text: '## a\n### b\n## c',
      pattern: /##/,
      expected: '## a\n### b',
    },
    { name: 'the section is trimmed', text: '## x\n\n  body  \n\n', pattern: /x/, expected: '## x\n\n  body' },
  ])('$name', ({ text, pattern, expected }) => {
    expect(extractSection(text, pattern)).toBe(expected);
  });
});

describe('genesisUserMessage', () => {
  const closing = (label: string) =>
    `---\n\nNow produce your section as the ${label} agent. Follow your role's output format exactly.`;
  it.each<{ role: GenesisRole; outputs: Partial<Record<GenesisRole, string>>; expected: string }>([
    {
      role: 'planner',
      outputs: { implementer: 'ignored' },
      expected: `# Master prompt\n\n  P  \n\n${closing('Planner')}`,
    },
    {
      role: 'implementer',
      outputs: { planner: '\n plan \n' },
      expected: `# Master prompt\n\n  P  \n\n---\n\n# Planner output (prior agent)\n\nplan\n\n${closing('Implementer')}`,
    },
    {
      role: 'debugger',
      outputs: { planner: 'a', implementer: '', security: '_Security failed: 500 x_', explainer: 'later' },
      expected: `# Master prompt\n\n  P  \n\n---\n\n# Planner output (prior agent)\n\na\n\n---\n\n# Security output (prior agent)\n\n_Security failed: 500 x_\n\n${closing('Debugger')}`,
    },
  ])('$role', ({ role, outputs, expected }) => {
    expect(genesisUserMessage(role, '  P  ', outputs)).toBe(expected);
  });
});

describe('the prompt contract', () => {
  const SUBSECTIONS: Record<GenesisRole, string[]> = {
    planner: [
      '## Roadmap (Planner)',
      "What we're NOT doing in v1",
      '```json',
      '# Markdown section (Roadmap)',
      '# JSON backlog',
    ],
    implementer: [
      '## Stack & Structure (Implementer)',
      '### Stack picks',
      '### Proposed file structure',
      '### Rationale paragraph',
      '# Required subsections',
    ],
    reviewer: [
      '## Architectural Risks (Reviewer)',
      '**Risk title**',
      '**When it bites**',
      '**What to do now**',
      '# Format',
    ],
    security: [
      '## Security Posture (Security)',
      '### Threat model',
      '### Compliance prerequisites',
      '### Auth + secrets boundaries',
      '### Sprint-1 non-negotiables',
    ],
    qa: [
      '## Testing Strategy (QA)',
      '### Test pyramid for this stack',
      '### The 5 critical user flows that need e2e coverage from v1',
      '### Acceptance-criteria template',
      '### CI gates',
    ],
    auditor: [
      '## Quality Gates (Auditor)',
      '### Definition of Done (per story)',
      '### SLOs that prove the system is working',
      '### Pre-commit + CI gates (the ratchet)',
    ],
    verifier: [
      '## Observability (Verifier)',
      '### Logging',
      '### Metrics',
      '### Tracing',
      '### Error reporting',
      '### Dashboards on launch day',
    ],
    debugger: [
      '## Known Failure Modes (Debugger)',
      '**Failure mode**',
      '**When it bites**',
      '**Designed around because**',
      '**Detection**',
    ],
    explainer: ['TL;DR', '## Onboarding (Explainer)', '## Reconciled Conflicts (Explainer)'],
  };
  const COUNTS: Record<GenesisRole, string[]> = {
    planner: [
      'Three to five epics',
      'sprint-1 stories (three to eight)',
      'Two to five acceptance criteria',
      '1, 2, 3, 5, 8, 13',
      '800 words',
    ],
    implementer: ['900 words', 'top two or three levels', 'Two or three paragraphs'],
    reviewer: ['Five to eight specific risks', '700 words'],
    security: ['Three to five sentences', 'three to five security primitives', '600 words'],
    qa: ['Five flows', 'Two to five criteria', '500 words'],
    auditor: ['six to eight items', 'Three to five service-level objectives', '500 words'],
    verifier: ['five mandatory fields', 'three to five counters', 'Two or three dashboards', '500 words'],
    debugger: ['Eight to twelve entries', '800 words'],
    explainer: ['two-paragraph', 'five to eight numbered steps', '700 words in total'],
  };
  const JSON_KEYS = [
    '"version": 1',
    '"epics"',
    '"id": "E1"',
    '"title"',
    '"rationale"',
    '"stories"',
    '"id": "E1-S1"',
    '"epic": "E1"',
    '"acceptanceCriteria"',
    '"points"',
    '"status": "todo"',
  ];

  it.each(GENESIS_ROLES.map((r) => [r]))('%s: preamble, its role line, headings, subsections and counts', (role) => {
    const prompt = GENESIS_PROMPTS[role];
    const title = role === 'explainer' ? 'Explainer (final synthesis)' : GENESIS_ROLE_LABELS[role];
    expect(prompt.startsWith(`${GENESIS_PREAMBLE}\n\n## Your role: ${title}\n\n`)).toBe(true);
    for (const text of [...SUBSECTIONS[role], ...COUNTS[role]]) expect(prompt, text).toContain(text);
  });

  it('the planner holds the backlog shape with every key', () => {
    for (const key of JSON_KEYS) expect(GENESIS_PROMPTS.planner, key).toContain(key);
  });

  it('the preamble names the nine agents in order, the promise and the two files', () => {
    const names = GENESIS_ROLES.map((r) => GENESIS_ROLE_LABELS[r]).join(', ');
    expect(GENESIS_PREAMBLE).toContain(`(${names})`);
    expect(GENESIS_PREAMBLE).toContain('a once-per-project architectural review');
    expect(GENESIS_PREAMBLE).toContain(
      '"We build things that actually scale, not vibe-coded demos that die at 100 users."',
    );
    expect(GENESIS_PREAMBLE).toContain('`.velmar/genesis.md`');
    expect(GENESIS_PREAMBLE).toContain('`.velmar/backlog.json`');
  });

  it.each(GENESIS_ROLES.filter((r) => r !== 'planner' && r !== 'explainer').map((r) => [r]))(
    '%s is told to write exactly one section',
    (role) => {
      expect(GENESIS_PROMPTS[role]).toContain('Output exactly one Markdown section titled "## ');
    },
  );
});

describe('synthesis', () => {
  const PROMPT = '  Build a ledger for small shops.\nSecond line.  ';
  const outputs = {
    planner:
      '## Roadmap (Planner)\n- **E1: Ledger**\n### What we\'re NOT doing in v1\n- Mobile\n```json\n{"version":1,"epics":[{"id":"E1","title":"Ledger","rationale":"r","stories":[]}]}\n```',
    implementer:
      '## Stack & Structure (Implementer)\n### Stack picks\n- Postgres 16\n### Proposed file structure\napp/\n### Rationale paragraph\nWhy.',
    reviewer: '## Architectural Risks (Reviewer)\n- risk',
    security: '_Security failed: 500 boom_',
    qa: '   ',
    auditor: '## Quality Gates (Auditor)\n- [ ] lint',
    verifier: '## Observability (Verifier)\n### Logging',
    debugger: '## Known Failure Modes (Debugger)\n- mode',
    explainer:
      'TL one.\n\nTL two.\n## Onboarding (Explainer)\n1. Read.\n## Reconciled Conflicts (Explainer)\nNone real.',
  };

  it('genesis.md: title, date and word count, TL;DR, eight sections in order, onboarding and reconciliation, the prompt', () => {
    const { genesis, backlog } = synthesizeGenesisDoc(PROMPT, outputs, new Date(AT));
    expect(genesis).toBe(
      [
        '# Genesis',
        '_Generated 2026-12-16 from master prompt (8 words)_',
        '',
        '## TL;DR',
        '',
        'TL one.\n\nTL two.',
        '',
        outputs.planner,
        '',
        outputs.implementer,
        '',
        outputs.reviewer,
        '',
        '_Security failed: 500 boom_',
        '',
        '## QA (no output)',
        '',
        "_This agent didn't produce output. Check the run log._",
        '',
        outputs.auditor,
        '',
        outputs.verifier,
        '',
        outputs.debugger,
        '',
        '## Onboarding (Explainer)\n\n1. Read.',
        '',
        '## Reconciled Conflicts (Explainer)\n\nNone real.',
        '',
        '---',
        '',
        '## Master prompt (input)',
        '',
        'Build a ledger for small shops.\nSecond line.',
        '',
      ].join('\n'),
    );
    expect(backlog).toEqual({
      version: 1,
      generatedAt: AT,
      epics: [{ id: 'E1', title: 'Ledger', rationale: 'r', stories: [] }],
    });
  });

  it('an explainer failure entry becomes the TL;DR, and missing roles are listed as without output', () => {
    const { genesis, blueprint } = synthesizeGenesisDoc(
      PROMPT,
      { explainer: '_Explainer failed: 429 slow_' },
      new Date(AT),
    );
    expect(genesis).toContain('_\n\n## TL;DR\n\n_Explainer failed: 429 slow_\n\n## Planner (no output)');
    expect(genesis.match(/\(no output\)/g)).toHaveLength(8);
    expect(blueprint).toContain("## What we're building\n\n_Explainer failed: 429 slow_\n\n");
  });

  it.each([
    {
      name: 'everything present',
      prompt: PROMPT,
      outputs,
      tldr: 'TL.',
      sections: {
        "What we're building": 'TL.',
        'Architecture verdict':
          '### Stack picks\n- Postgres 16\n### Proposed file structure\napp/\n### Rationale paragraph\nWhy.',
        Stack: outputs.implementer,
        'Service boundaries': '### Proposed file structure\napp/\n### Rationale paragraph\nWhy.',
        'Compliance + security posture': '_Security failed: 500 boom_',
        "What we're NOT doing":
          '### What we\'re NOT doing in v1\n- Mobile\n```json\n{"version":1,"epics":[{"id":"E1","title":"Ledger","rationale":"r","stories":[]}]}\n```',
        'Three-month checkpoint': outputs.reviewer,
      },
    },
    {
      name: 'nothing: the fallbacks',
      prompt: '\n  First line\nsecond',
      outputs: {},
      tldr: '',
      sections: {
        "What we're building": 'First line',
        'Architecture verdict': '_(see genesis.md § Stack)_',
        Stack: '_(no implementer output)_',
        'Service boundaries': '_(see genesis.md § Stack & Structure)_',
        'Compliance + security posture': '_(no security output)_',
        "What we're NOT doing": '_(see genesis.md § Roadmap)_',
        'Three-month checkpoint': '_(no reviewer output)_',
      },
    },
    {
      name: 'empty entries and a bold not-doing list',
      prompt: '',
      outputs: { implementer: '', reviewer: ' ', planner: "**What we're NOT doing in v1**\n- x" },
      tldr: '',
      sections: {
        "What we're building": '_(see genesis.md)_',
        'Architecture verdict': '_(see genesis.md § Stack)_',
        Stack: '',
        'Service boundaries': '_(see genesis.md § Stack & Structure)_',
        'Compliance + security posture': '_(no security output)_',
        "What we're NOT doing": '_(see genesis.md § Roadmap)_',
        'Three-month checkpoint': '',
      },
    },
  ])('blueprint.md: $name', ({ prompt, outputs: out, tldr, sections }) => {
    const expected = [
      '# Blueprint (generated by Genesis)',
      '',
      "_This Blueprint is the Genesis pipeline's output mapped to the Brainstorm Blueprint format for compatibility with /plan and /fix. The full multi-agent doc lives in genesis.md._",
      '',
      ...Object.entries(sections).flatMap(([h, c]) => [`## ${h}`, '', c, '']),
    ].join('\n');
    expect(synthesizeBlueprint(prompt, out, tldr)).toBe(expected);
  });
});

describe('store helpers', () => {
  it.each([
    ['199 characters with spaces around', `   ${'x'.repeat(199)}\n\n  `, false],
    ['200 characters', 'x'.repeat(200), true],
    ['200 characters with spaces around', `\t${'x'.repeat(200)} `, true],
    ['blank', '      ', false],
  ])('masterPromptReady: %s', (_, text, ready) => {
    expect(masterPromptReady(text)).toBe(ready);
  });

  it('genesisProgress counts done and failed roles over nine', () => {
    const agents = freshAgents();
    expect(genesisProgress(agents)).toBe(0);
    agents.planner.status = 'done';
    agents.qa.status = 'error';
    agents.reviewer.status = 'running';
    expect(genesisProgress(agents)).toBeCloseTo(2 / 9);
  });
});
