// The acceptance runner's records: a story of browser steps and what a run of it found.
import type { UatConsoleEntry } from '../lib/hostCommands';

export type UatStep =
  | { kind: 'click'; selector: string }
  | { kind: 'fill'; selector: string; value: string }
  | { kind: 'navigate'; url: string }
  | { kind: 'wait_for'; selector: string; timeout_ms?: number }
  | { kind: 'assert_text'; selector: string; expected: string }
  | { kind: 'screenshot' }
  | { kind: 'clear_state' };

export interface UatStory {
  title: string;
  goal: string;
  steps: UatStep[];
  tags: string[];
}

export interface UatStepResult {
  step: UatStep;
  success: boolean;
  ts_ms: number;
  error?: string;
  data?: unknown;
}

export type UatVerdict = 'pass' | 'partial' | 'fail' | 'timeout' | 'never_connected';

export interface UatRunResult {
  id: string;
  story: UatStory;
  verdict: UatVerdict;
  step_results: UatStepResult[];
  console: UatConsoleEntry[];
  duration_ms: number | null;
}

export interface UatCardData {
  story: UatStory;
  result: UatRunResult | null;
}
