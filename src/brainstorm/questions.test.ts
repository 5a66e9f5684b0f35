// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  BRAINSTORM_QUESTIONS,
  brainstormTranscript,
  formatAnswer,
  isAnswerValid,
  toggleMulti,
  type AnswerValue,
} from './questions';

const q = (id: string) => BRAINSTORM_QUESTIONS.find((x) => x.id === id)!;

describe('isAnswerValid', () => {
  it.each<[string, string, AnswerValue | undefined, boolean]>([
    ['text missing', 'user_job', undefined, false],
    ['text empty', 'user_job', '', false],
    ['text of spaces and a tab', 'user_job', '  \t ', false],
    ['text with a word', 'user_job', '  chores ', true],
    ['text given as a list', 'entities', ['a'], false],
    ['single missing', 'audience', undefined, false],
    ['single empty', 'audience', '', false],
    ['single chosen', 'audience', 'solo', true],
    ['single with a value no option has', 'priority', 'other', true],
    ['multi missing', 'surfaces', undefined, true],
    ['multi empty list', 'compliance', [], true],
    ['multi with values', 'surfaces', ['web', 'ios'], true],
  ])('%s', (_, id, value, valid) => {
    expect(isAnswerValid(q(id), value)).toBe(valid);
  });
});

describe('toggleMulti', () => {
  it.each<[string, AnswerValue | undefined, string, string[]]>([
    ['first tick', undefined, 'gdpr', ['gdpr']],
    ['a second value adds', ['gdpr'], 'hipaa', ['gdpr', 'hipaa']],
    ['untick removes', ['gdpr', 'hipaa'], 'gdpr', ['hipaa']],
    ['none after gdpr leaves only none', ['gdpr', 'pci'], 'none', ['none']],
    ['gdpr after none leaves only gdpr', ['none'], 'gdpr', ['gdpr']],
    ['unticking none empties the answer', ['none'], 'none', []],
    ['a single text counts as a list', 'web', 'ios', ['web', 'ios']],
  ])('%s', (_, current, value, expected) => {
    expect(toggleMulti(current, value)).toEqual(expected);
  });
});

describe('formatAnswer', () => {
  it.each<[string, string, AnswerValue | undefined, string]>([
    ['missing', 'user_job', undefined, '(no answer)'],
    ['empty text', 'user_job', '', '(no answer)'],
    ['empty list', 'surfaces', [], '(no answer)'],
    ['spaces left in the answers', 'user_job', '   ', ''],
    ['text trimmed', 'user_job', '  Track chores \n', 'Track chores'],
    [
      'single with description',
      'audience',
      'solo',
      'Just me — Single-user app, no login needed (or trivial password).',
    ],
    ['single unknown value unchanged', 'priority', 'be_fast', 'be_fast'],
    ['multi of two', 'surfaces', ['web', 'ios'], '  - Web (browser)\n  - iOS app'],
    ['multi single text', 'surfaces', 'android', '  - Android app'],
    ['multi unknown value', 'compliance', ['iso27001'], '  - iso27001'],
  ])('%s', (_, id, value, expected) => {
    expect(formatAnswer(q(id), value)).toBe(expected);
  });
});

describe('brainstormTranscript', () => {
  it('lists all ten questions in order whatever was answered, then the closing instruction', () => {
    const text = brainstormTranscript({ audience: 'b2b', surfaces: ['web'] });
    const lines = text.split('\n');
    expect(lines.slice(0, 2)).toEqual(['# Brainstorm Interview Transcript', '']);
    expect(lines.filter((l) => l.startsWith('## ')).map((l) => l.slice(3))).toEqual(
      BRAINSTORM_QUESTIONS.map((x) => x.prompt),
    );
    expect(text).toContain(
      '## Who uses it?\n\nB2B — teams within companies — Multi-tenant. Companies have multiple users, data isolated per company.\n\n',
    );
    expect(text).toContain('## In one sentence, what does someone use this app to do?\n\n(no answer)\n\n');
    expect(
      text.endsWith(
        "---\n\nNow produce the Blueprint document following the required structure exactly. Start with the `## What we're building` heading — do not include a preamble.",
      ),
    ).toBe(true);
  });
});
