// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import type { QaReview, Review, SecurityReview } from '../agents/agentOutput';
import type { DeletionFinding } from '../patch/deletionGuard';
import type { GroundingFinding } from '../patch/groundingGuard';
import { useSettingsStore } from '../settings/useSettingsStore';
import { composerDecision, type AcceptanceOutcome } from './composerDecision';
import type { ComposerResult } from './useComposerStore';

const deletion = (severity: 'warning' | 'critical' = 'warning'): DeletionFinding => ({
  path: 'a.ts',
  severity,
  summary: 'Removes 1 export',
  detail: '',
  sampleDeletedLines: [],
  vanishedSymbols: ['b'],
  stats: { beforeLines: 4, afterLines: 2, deletedLines: 2, deletedRatio: 0.5 },
});
const grounding = (): GroundingFinding => ({
  path: 'a.ts',
  severity: 'warning',
  kind: 'update_nonexistent',
  summary: 's',
  detail: '',
});
const review = (verdict: string): Review => ({ id: 'r', patchId: 'p', verdict, comments: 'fine' });
const security = (verdict: string, n = 0): SecurityReview => ({
  id: 's',
  patchId: 'p',
  verdict,
  findings: Array.from({ length: n }, () => ({ severity: 'low', summary: 'x', detail: '' })),
});
const qa = (verdict: string, n = 0): QaReview => ({
  id: 'q',
  patchId: 'p',
  verdict,
  proposed_tests: Array.from({ length: n }, () => ({
    name: 't',
    description: '',
    test_code: '',
    priority: 'recommended',
  })),
});
const uat = (verdict: string, results: boolean[]): AcceptanceOutcome => ({
  verdict,
  step_results: results.map((success) => ({ success })),
});

const result = (extra: Partial<ComposerResult> = {}): ComposerResult => ({
  plan: { id: 'p', goal: 'g', steps: [], filesToTouch: [], assumptions: [], risks: [] },
  patch: { id: 'x', conversationId: 'composer_12345678', origin: 'openai', ops: [] },
  deletion: [],
  grounding: [],
  ...extra,
});

beforeEach(() => useSettingsStore.setState({ agentNicknames: {} }));

describe('composerDecision', () => {
  it.each<[string, ComposerResult, AcceptanceOutcome | null, string, string, string[]]>([
    [
      'one deletion warning with an approving reviewer blocks',
      result({ deletion: [deletion()], review: review('approved') }),
      null,
      'block',
      "Don't apply yet — at least one agent blocked.",
      ['Deletion guard flagged 1 unjustified removal'],
    ],
    [
      'four blocking reasons show only the first three',
      result({
        deletion: [deletion(), deletion('critical')],
        grounding: [grounding()],
        review: review('needs_changes'),
        security: security('critical', 1),
      }),
      null,
      'block',
      "Don't apply yet — at least one agent blocked.",
      [
        'Deletion guard flagged 2 unjustified removals',
        'Grounding guard found 1 unverified reference',
        'Reviewer requested changes',
      ],
    ],
    [
      'a failed security call (no verdict) gives no security reason',
      result({ review: review('approved'), qa: qa('good') }),
      null,
      'ready',
      'Ready to apply — 2 agents cleared.',
      ['Reviewer approved', 'QA satisfied'],
    ],
    [
      'soft signals only are a caution, listed in their order',
      result({
        regen: '## Regen',
        review: review('approved'),
        security: security('concerns', 2),
        qa: qa('needs_tests', 1),
      }),
      null,
      'caution',
      'Apply with care — soft signals to consider.',
      [
        'Regen guard flagged a larger-than-expected rewrite',
        'Security raised 2 low/medium concerns',
        'QA proposed 1 test',
      ],
    ],
    [
      'an untestable QA verdict says nothing; any other reviewer verdict approves',
      result({ review: review('looks ok'), security: security('clean'), qa: qa('untestable') }),
      null,
      'ready',
      'Ready to apply — 2 agents cleared.',
      ['Reviewer approved', 'Security clean'],
    ],
    ['nothing at all is simply ready', result(), null, 'ready', 'Ready to apply.', []],
    [
      'a failed acceptance run blocks with its step counts',
      result({ review: review('approved') }),
      uat('fail', [false, true, false]),
      'block',
      "Don't apply yet — at least one agent blocked.",
      ['UAT failed (2/3 steps)'],
    ],
    [
      'an acceptance run that never connected is a caution, its verdict spelt with a blank',
      result(),
      uat('never_connected', [false]),
      'caution',
      'Apply with care — soft signals to consider.',
      ['UAT never connected'],
    ],
    [
      'a passing acceptance run clears one agent',
      result(),
      uat('pass', [true, true]),
      'ready',
      'Ready to apply — 1 agent cleared.',
      ['UAT pass (2 steps)'],
    ],
  ])('%s', (_, r, acceptance, tier, headline, reasons) => {
    expect(composerDecision(r, acceptance)).toEqual({ tier, headline, reasons });
  });

  it('names the agents by their nicknames', () => {
    useSettingsStore.setState({ agentNicknames: { reviewer: 'Rita', security: '  Sam  ' } });
    expect(
      composerDecision(result({ review: review('needs_changes'), security: security('critical', 3) })).reasons,
    ).toEqual(['Rita requested changes', 'Sam flagged 3 critical-tier findings']);
  });
});
