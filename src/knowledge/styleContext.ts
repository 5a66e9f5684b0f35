// The style block every agent's system prompt ends with: the codebase baseline, the team
// standards and the user's own overlay, in that order.
import { createLogger } from '../lib/logger';
import { loadBaseline, renderBaselineSection } from './baseline';
import { renderStandardsSection } from './standards';
import { loadStyleOverlay, renderStyleOverlay } from './styleOverlay';

export const STYLE_CONFLICT_NOTE =
  'Note: When Codebase Baseline and Team Standards conflict on the same dimension, follow Team Standards — the team chose those conventions explicitly.';

export interface StyleSections {
  baseline(): Promise<string>;
  standards(): Promise<string>;
}

const log = createLogger('style-context');

export const styleSections: StyleSections = {
  baseline: async () => {
    const b = await loadBaseline();
    return b ? renderBaselineSection(b) : '';
  },
  standards: () => renderStandardsSection(),
};

// An unreadable file leaves its layer out; the context itself never fails on one.
const orEmpty = (p: Promise<string>) => p.catch(() => '');

export async function buildStyleContext(agent: string, sections: StyleSections = styleSections): Promise<string> {
  const started = performance.now();
  const [baseline, standards, overlay] = await Promise.all([
    orEmpty(sections.baseline()),
    orEmpty(sections.standards()),
    Promise.resolve().then(() => renderStyleOverlay(loadStyleOverlay())),
  ]);
  let text = [baseline, standards, overlay].filter((b) => b !== '').join('\n\n');
  if (baseline && standards) text += `\n\n${STYLE_CONFLICT_NOTE}`;
  const ms = Math.round(performance.now() - started);
  log.info(`agent=${agent} chars=${text.length} approxTokens=${Math.ceil(text.length / 4)} latencyMs=${ms}`);
  return text;
}
