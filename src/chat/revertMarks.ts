// The result cards follow the workspace's record of reverts, wherever the revert was made: a card
// whose apply a revert undid reads "reverted" and says what the revert removed and kept of it.
import { toAbsolutePath } from '../patch/paths';
import { revertOf, useRevertStore, type RevertRecord } from '../patch/useRevertStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import type { ApplyResultCardData, RevertResultData } from './chatTypes';
import { useChatStore } from './useChatStore';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function writtenPaths(data: ApplyResultCardData, root: string | null): Set<string> {
  const out = new Set<string>();
  for (const op of Array.isArray(data.applied) ? data.applied : []) {
    if (!isObject(op) || (op.kind !== 'create' && op.kind !== 'update') || typeof op.path !== 'string') continue;
    out.add(op.path);
    out.add(toAbsolutePath(op.path, root));
  }
  return out;
}

/**
 * What a card shows of the revert that undid it: the whole result on the card of the checkpoint
 * that was reverted to; on the card of a later apply, what concerns the files it wrote.
 */
export function revertShownOn(data: ApplyResultCardData, record: RevertRecord, root: string | null): RevertResultData {
  if (record.checkpointId === data.checkpointId) return { removed: record.removed, kept: record.kept };
  const mine = writtenPaths(data, root);
  const own = (path: string) => mine.has(path) || mine.has(toAbsolutePath(path, root));
  return { removed: record.removed.filter(own), kept: record.kept.filter((k) => own(k.path)) };
}

/** Marks every applied result card that a recorded revert undid. */
export function markRevertedCards(records: readonly RevertRecord[]): void {
  if (records.length === 0) return;
  const root = useWorkspaceStore.getState().root;
  for (const m of useChatStore.getState().messages) {
    const card = m.card;
    if (card?.kind !== 'apply_result' || !isObject(card.data)) continue;
    const data = card.data;
    if (data.state !== 'applied' || typeof data.checkpointId !== 'string') continue;
    const record = revertOf(records, data.checkpointId);
    if (record)
      useChatStore
        .getState()
        .updateCardData(m.id, { ...data, state: 'reverted', revert: revertShownOn(data, record, root) });
  }
}

/** Keeps the cards in step with the record for as long as the chat is mounted; returns the unsubscribe. */
export function watchReverts(): () => void {
  const mark = () => markRevertedCards(useRevertStore.getState().records);
  mark();
  const stops = [
    useRevertStore.subscribe((s, prev) => {
      if (s.records !== prev.records) mark();
    }),
    useChatStore.subscribe((s, prev) => {
      if (s.messages !== prev.messages) mark();
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
