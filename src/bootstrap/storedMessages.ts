// Which entries of a stored conversation the chat can take: a file that another tool, a merge or
// a crash left behind may hold anything in its list, and one entry the chat cannot read (a null,
// a number, a role that is a number) must not cost the rest.
import type { ChatMessageLike } from '../workbench/features';

const ROLES = new Set(['user', 'assistant']);
// Optional fields that the chat reads as text.
const TEXT_FIELDS = ['provider', 'model', 'phase', 'streamingAgent'] as const;

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** Whether the chat can show the entry as a message. */
export function isStoredMessage(entry: unknown): entry is ChatMessageLike {
  if (!isRecord(entry)) return false;
  if (typeof entry.id !== 'string' || entry.id === '') return false;
  if (typeof entry.role !== 'string' || !ROLES.has(entry.role)) return false;
  if (typeof entry.content !== 'string') return false;
  if (TEXT_FIELDS.some((field) => entry[field] !== undefined && typeof entry[field] !== 'string')) return false;
  return entry.card === undefined || (isRecord(entry.card) && typeof entry.card.kind === 'string');
}

export interface ReadConversation {
  messages: ChatMessageLike[];
  /** How many entries were left out: not messages, or repeating an earlier message's id. */
  skipped: number;
}

/** The entries that are messages, in order, each as it was stored. */
export function readStoredMessages(entries: unknown): ReadConversation {
  if (!Array.isArray(entries)) return { messages: [], skipped: 0 };
  const messages: ChatMessageLike[] = [];
  const ids = new Set<string>();
  let skipped = 0;
  for (const entry of entries) {
    if (!isStoredMessage(entry) || ids.has(entry.id)) {
      skipped += 1;
      continue;
    }
    ids.add(entry.id);
    messages.push(entry);
  }
  return { messages, skipped };
}
