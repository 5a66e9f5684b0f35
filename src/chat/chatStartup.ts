// What the chat panel does each time it mounts: register the providers once per page load,
// announce the semantic index's builds and errors, keep restored cards in the run maps and the
// result cards in step with the workspace's reverts.
import { registerProviders } from '../ai/routing';
import { featureStores, type CodeIndexFeature } from '../workbench/features';
import { watchReverts } from './revertMarks';
import { statusCard, watchChatCards } from './runState';

let providersRegistered = false;

const NOT_CONFIGURED = /embeddings client not configured/i;

export function announceCodeIndex(index: CodeIndexFeature): void {
  const { lastBuiltMs, lastStats, error } = index;
  if (lastBuiltMs !== 0 && lastBuiltMs !== index.lastAnnouncedBuildMs) {
    index.markAnnouncedBuild(lastBuiltMs);
    const n = lastStats ? lastStats.added + lastStats.updated : 0;
    if (lastStats && n !== 0) {
      statusCard(
        `Indexed ${n} new/changed file${n === 1 ? '' : 's'} for semantic search · ${lastStats.tokensBilled.toLocaleString()} tokens · $${lastStats.costUsd.toFixed(4)}`,
        'ok',
      );
    }
  }
  if (error && error !== index.lastAnnouncedError) {
    index.markAnnouncedError(error);
    if (NOT_CONFIGURED.test(error)) {
      statusCard(
        'Code search: using filename matching. For deeper semantic search across the codebase, add an OpenAI key in Settings → API Keys.',
      );
    } else {
      // A vendor's message often ends its own sentence; a second full stop would follow it.
      statusCard(
        `Semantic-search index failed: ${error.replace(/\.+\s*$/, '')}. Planner will fall back to file-name guessing.`,
        'warn',
      );
    }
  }
}

/** Call on mount; the returned function undoes what stays subscribed. */
export function startChatPanel(): () => void {
  if (!providersRegistered) {
    providersRegistered = true;
    registerProviders();
  }
  const stops: (() => void)[] = [watchChatCards(), watchReverts()];
  const index = featureStores.codeIndex;
  if (index) {
    announceCodeIndex(index.getState());
    stops.push(index.subscribe((s) => announceCodeIndex(s)));
  }
  return () => stops.forEach((stop) => stop());
}
