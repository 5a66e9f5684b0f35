// The ten interview questions, what counts as an answer, and the transcript the model reads.

export interface QuestionOption {
  value: string;
  label: string;
  description?: string;
}

export type QuestionKind = 'text' | 'single' | 'multi';

export interface BrainstormQuestion {
  id: string;
  prompt: string;
  hint: string;
  kind: QuestionKind;
  placeholder?: string;
  options?: QuestionOption[];
}

export type AnswerValue = string | string[];
export type BrainstormAnswers = Record<string, AnswerValue>;

/** The "multi" value that stands alone: ticking it clears the others, ticking another clears it. */
export const NONE_VALUE = 'none';

export const BRAINSTORM_QUESTIONS: readonly BrainstormQuestion[] = [
  {
    id: 'user_job',
    prompt: 'In one sentence, what does someone use this app to do?',
    hint: "The core user job — what they hire your app to accomplish. Don't describe features; describe the job.",
    kind: 'text',
    placeholder:
      "e.g. 'Track family chores and reward kids with allowance' or 'Help solo accountants reconcile QuickBooks with bank exports'",
  },
  {
    id: 'audience',
    prompt: 'Who uses it?',
    hint: 'Picks the auth + data-isolation model.',
    kind: 'single',
    options: [
      { value: 'solo', label: 'Just me', description: 'Single-user app, no login needed (or trivial password).' },
      {
        value: 'multi_user',
        label: 'Multiple users (one account each)',
        description: 'Normal user accounts, each user sees their own data.',
      },
      {
        value: 'public',
        label: 'Public — anyone can read',
        description: 'Public-facing content, possibly with optional accounts.',
      },
      {
        value: 'b2b',
        label: 'B2B — teams within companies',
        description: 'Multi-tenant. Companies have multiple users, data isolated per company.',
      },
    ],
  },
  {
    id: 'entities',
    prompt: 'What data does it manage? List the main things.',
    hint: 'The core entities the app tracks. Just nouns — User, Order, Invoice, etc.',
    kind: 'text',
    placeholder: "e.g. 'Users, Households, Chores, Allowances, Payouts' — one per line or comma-separated",
  },
  {
    id: 'data_flow',
    prompt: 'How does the data flow between users (or to other systems)?',
    hint: "Who creates what, who reads what, what triggers what. Skip if it's just CRUD with no triggers.",
    kind: 'text',
    placeholder: "e.g. 'Parent creates a chore → kid marks it done → parent approves → allowance credit posts'",
  },
  {
    id: 'surfaces',
    prompt: 'Where do users interact with this?',
    hint: 'Drives the frontend stack + API style.',
    kind: 'multi',
    options: [
      { value: 'web', label: 'Web (browser)' },
      { value: 'ios', label: 'iOS app' },
      { value: 'android', label: 'Android app' },
      { value: 'native_desktop', label: 'Native desktop app (Mac/Windows/Linux)' },
      { value: 'api_only', label: 'API only (no UI yet)' },
    ],
  },
  {
    id: 'team_size',
    prompt: 'In six months, how many engineers will work on this?',
    hint: 'The single most important question for monolith vs. services. Engineers operating microservices need a real team.',
    kind: 'single',
    options: [
      {
        value: 'solo',
        label: 'Just me',
        description: 'Strongly biases toward monolith. Operating multiple services solo is a treadmill.',
      },
      {
        value: 'small',
        label: '2-4 engineers',
        description: "Still monolith territory. Maybe one extracted service if there's a clear seam.",
      },
      {
        value: 'medium',
        label: '5-10 engineers',
        description: 'Services become viable. Pick boundaries deliberately.',
      },
      {
        value: 'large',
        label: '10+ engineers',
        description: 'Microservices defensible. Choose boundaries by team, not by feature.',
      },
    ],
  },
  {
    id: 'scale',
    prompt: 'In twelve months, how many users will it handle?',
    hint: 'Drives the database tier, caching strategy, and CDN/edge needs.',
    kind: 'single',
    options: [
      { value: 'tiny', label: 'Under 1,000 users', description: 'Anything works. Pick the simplest stack you know.' },
      { value: 'small', label: '1k - 10k users', description: 'Single Postgres, no caching layer needed yet.' },
      {
        value: 'medium',
        label: '10k - 100k users',
        description: 'Postgres with read replicas + Redis cache. CDN for assets.',
      },
      {
        value: 'large',
        label: '100k+ users',
        description: 'Sharding strategy, queue-based async work, real DBA discipline.',
      },
    ],
  },
  {
    id: 'compliance',
    prompt: 'Any compliance requirements?',
    hint: 'Some decisions (where data lives, who can access logs) are irreversible. Important to flag up front.',
    kind: 'multi',
    options: [
      { value: 'none', label: 'None of the above' },
      { value: 'hipaa', label: 'HIPAA (US healthcare)' },
      { value: 'gdpr', label: 'GDPR (EU user data)' },
      { value: 'soc2', label: 'SOC 2 (enterprise sales)' },
      { value: 'pci', label: 'PCI DSS (payment card data)' },
      { value: 'ferpa', label: 'FERPA (US student records)' },
    ],
  },
  {
    id: 'integrations',
    prompt: 'Any existing systems you must integrate with?',
    hint: 'External services, legacy databases, partner APIs, identity providers. Constrains tech stack.',
    kind: 'text',
    placeholder:
      "e.g. 'Stripe for payments, Plaid for bank linking, our existing Auth0 tenant for SSO' — or 'none, greenfield'",
  },
  {
    id: 'priority',
    prompt: 'When forced to trade off, what wins?',
    hint: "The tie-breaker between 'ship fast' and 'scale far' when they pull apart. Sets the bias for every other decision.",
    kind: 'single',
    options: [
      {
        value: 'ship_fast',
        label: 'Ship fast',
        description: 'Time to market matters more than scale or cost. Pick boring, well-trodden tech.',
      },
      {
        value: 'scale_far',
        label: 'Scale far',
        description: 'Will need to handle 100x growth. Architect now for it; accept slower v1.',
      },
      {
        value: 'be_cheap',
        label: 'Be cheap',
        description: 'Tight budget. Favor self-hosted, free tiers, single-server simplicity.',
      },
      {
        value: 'be_safe',
        label: 'Be safe',
        description: 'Reliability + security trump speed. Mature tech, redundancy, audit trails.',
      },
    ],
  },
];

export function isAnswerValid(question: BrainstormQuestion, value: AnswerValue | undefined): boolean {
  if (question.kind === 'multi') return true;
  if (value === undefined || typeof value !== 'string') return false;
  return question.kind === 'text' ? value.trim() !== '' : value !== '';
}

/** The answer after a tick or untick of `value` on a "multi" question. */
export function toggleMulti(current: AnswerValue | undefined, value: string): string[] {
  const list = current === undefined ? [] : typeof current === 'string' ? [current] : current;
  if (value === NONE_VALUE) return list.includes(NONE_VALUE) ? [] : [NONE_VALUE];
  const rest = list.filter((v) => v !== NONE_VALUE);
  return rest.includes(value) ? rest.filter((v) => v !== value) : [...rest, value];
}

const labelOf = (question: BrainstormQuestion, value: string) => question.options?.find((o) => o.value === value);

export function formatAnswer(question: BrainstormQuestion, value: AnswerValue | undefined): string {
  if (value === undefined || value === '' || (Array.isArray(value) && value.length === 0)) return '(no answer)';
  if (question.kind === 'text') return typeof value === 'string' ? value.trim() : value.join(', ').trim();
  if (question.kind === 'single') {
    const v = typeof value === 'string' ? value : value.join(', ');
    const option = labelOf(question, v);
    if (!option) return v;
    return option.description ? `${option.label} — ${option.description}` : option.label;
  }
  const list = typeof value === 'string' ? [value] : value;
  return list.map((v) => `  - ${labelOf(question, v)?.label ?? v}`).join('\n');
}

export function brainstormTranscript(answers: BrainstormAnswers): string {
  const lines = ['# Brainstorm Interview Transcript', ''];
  for (const q of BRAINSTORM_QUESTIONS) {
    lines.push(`## ${q.prompt}`, '', formatAnswer(q, Object.hasOwn(answers, q.id) ? answers[q.id] : undefined), '');
  }
  lines.push(
    '---',
    '',
    "Now produce the Blueprint document following the required structure exactly. Start with the `## What we're building` heading — do not include a preamble.",
  );
  return lines.join('\n');
}

export const hasAnswer = (answers: BrainstormAnswers, id: string) => Object.hasOwn(answers, id);
