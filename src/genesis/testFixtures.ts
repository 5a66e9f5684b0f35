// Short role outputs in the prompts' formats, shared by the Genesis tests and benchmarks.
import type { GenesisRole } from './roles';

export const MASTER_PROMPT = [
  'Build Tally, a ledger for small repair shops: owners log jobs, parts and payments from a phone at the counter,',
  'and their accountant reads the books from a browser at month end. Two founders, one contractor; EU customers,',
  'so GDPR applies. Ship a first version in eight weeks and keep room for a few thousand shops by next year.',
].join('\n');

export const GENESIS_FIXTURE: Record<GenesisRole, string> = {
  planner: [
    '## Roadmap (Planner)',
    '',
    '- **E1: Job ledger** Owners log a job with parts and labour. First because every other epic reads it.',
    '  - Log a job',
    '  - Attach parts',
    '',
    "### What we're NOT doing in v1",
    '- Inventory forecasting',
    '- Payroll',
    '',
    '```json',
    '{"version":1,"epics":[{"id":"E1","title":"Job ledger","rationale":"Everything reads jobs.","stories":[{"id":"E1-S1","epic":"E1","title":"Owner logs a job","acceptanceCriteria":["Given an owner, when they save a job, then it is listed"],"points":3,"status":"todo"}]}]}',
    '```',
  ].join('\n'),
  implementer: [
    '## Stack & Structure (Implementer)',
    '',
    '### Stack picks',
    '- Backend: FastAPI 0.115 on Python 3.12, small team.',
    '',
    '### Proposed file structure',
    'services/',
    '  ledger/',
    'workers/',
    '',
    '### Rationale paragraph',
    'Boring technology for two founders.',
  ].join('\n'),
  reviewer: '## Architectural Risks (Reviewer)\n\n- **Risk title** Sync mail. **When it bites** 2k sign-ups/min. **What to do now** Queue it.',
  security: '## Security Posture (Security)\n\n### Threat model\nCredential stuffing against owners.\n\n### Compliance prerequisites\nGDPR: export and delete per shop.',
  qa: '## Testing Strategy (QA)\n\n### Test pyramid for this stack\n70/20/10 with pytest and Playwright.',
  auditor: '## Quality Gates (Auditor)\n\n### Definition of Done (per story)\n- [ ] Lint and type check pass',
  verifier: '## Observability (Verifier)\n\n### Logging\nstructlog, JSON lines with request_id.',
  debugger: '## Known Failure Modes (Debugger)\n\n- **Failure mode** Jobs fail silently. **When it bites** A bad deploy. **Designed around because** Worker retries. **Detection** Job outcome counter.',
  explainer: [
    'Tally is a phone-first ledger for repair shops, built as a modular monolith on FastAPI and Postgres.',
    '',
    'The biggest risk is month-end load from accountants; reports read from a replica.',
    '## Onboarding (Explainer)',
    '1. Read the README.',
    '2. Run the dev server.',
    '## Reconciled Conflicts (Explainer)',
    'The Reviewer wanted a replica in v1; the Implementer agreed.',
  ].join('\n'),
};

/** The synthesis date and time, which differ per run, replaced by fixed marks. */
export const normaliseStamps = (text: string) =>
  text.replace(/\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z/g, '<generatedAt>').replace(/_Generated \d{4}-\d\d-\d\d /g, '_Generated <date> ');
