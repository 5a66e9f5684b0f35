// "@web" requests: the syntax, the host's search and the hits as a prompt section.
import { hostCommands, type WebSearchHit } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';

const log = createLogger('webSearch');

export async function searchWeb(query: string, n?: number): Promise<WebSearchHit[]> {
  const q = query.trim();
  if (!q) return [];
  try {
    return await hostCommands.webSearch(q, n);
  } catch (err) {
    log.warn('webSearch failed', err);
    throw err instanceof Error ? err : new Error(String(err));
  }
}

export function parseWebCommand(input: string): { query: string; cleanText: string } | null {
  const m = /^@web\s([\s\S]*)$/i.exec(input.trim());
  if (!m) return null;
  const rest = m[1].trim();
  const cut = rest.indexOf(';');
  if (cut < 0) return { query: rest, cleanText: '' };
  return { query: rest.slice(0, cut).trim(), cleanText: rest.slice(cut + 1).trim() };
}

export function renderWebResults(query: string, hits: readonly WebSearchHit[]): string {
  if (!hits.length) {
    return `## Web search (no results)\n\nQuery: "${query}"\n\nThe search returned no hits. Proceed using only the workspace context + any model-internal knowledge; flag the gap in assumptions if relevant.`;
  }
  const out = [`## Web search results for: "${query}"`, ''];
  hits.forEach((h, i) => {
    out.push(`${i + 1}. **${h.title}**`, `   ${h.url}`);
    if (h.snippet) out.push(`   ${h.snippet}`);
    out.push('');
  });
  return out.join('\n');
}
