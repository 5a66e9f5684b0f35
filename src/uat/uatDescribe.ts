// The one-line texts of acceptance steps and their result data.
import type { UatStep } from './uatTypes';

const cut = (text: string) => (text.length > 30 ? text.slice(0, 29) + '…' : text);

export function describeUatStep(step: UatStep): string {
  switch (step.kind) {
    case 'click':
      return `click(${step.selector})`;
    case 'fill':
      return `fill(${step.selector}, "${cut(step.value)}")`;
    case 'navigate':
      return `navigate(${step.url})`;
    case 'wait_for':
      return step.timeout_ms === undefined
        ? `waitFor(${step.selector})`
        : `waitFor(${step.selector}, ${step.timeout_ms}ms)`;
    case 'assert_text':
      return `assertText(${step.selector}, "${cut(step.expected)}")`;
    case 'screenshot':
      return 'screenshot()';
    case 'clear_state':
      return 'clearState()';
    default:
      return JSON.stringify(step);
  }
}

export function describeUatData(data: unknown): string {
  if (data && typeof data === 'object' && !Array.isArray(data)) {
    const d = data as Record<string, unknown>;
    if (typeof d.actual === 'string') return `actual: "${d.actual}"`;
    if (d.kind === 'image' && typeof d.data_url === 'string')
      return `screenshot captured (${Math.round((d.data_url.length * 0.75) / 1024)}KB PNG data URL)`;
    if (d.kind === 'text' && typeof d.html === 'string') return `text snapshot (${d.html.length} chars)`;
  }
  try {
    const json = JSON.stringify(data, null, 2);
    return json === undefined ? String(data) : json;
  } catch {
    return String(data);
  }
}

/** Seconds rounded to tenths; a whole number is written without decimals. */
export function formatSeconds(ms: number): string {
  return String(Math.round(ms / 100) / 10);
}
