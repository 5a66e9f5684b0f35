// The project memory file: facts every agent call carries in its system prompt.
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { openRoot, rootStillOpen, underOrRelative } from './paths';

export const MEMORY_PATH = '.velmar/MEMORY.md';

export const MEMORY_TEMPLATE = [
  '# Project Memory',
  '',
  "Velmar's AI agents read this file on every plan / implement / review turn.",
  'Keep it concise — long lists dilute attention.',
  '',
  '## Architecture decisions',
  '- (none yet)',
  '',
  '## Style preferences',
  '- (none yet)',
  '',
  '## Avoid',
  '- (none yet)',
  '',
  '## Notes',
  '- (none yet)',
  '',
].join('\n');

const log = createLogger('memory');

export const utcDate = (now: Date = new Date()) => now.toISOString().slice(0, 10);

export const memoryFactLine = (fact: string, now: Date = new Date()) => `- (${utcDate(now)}) ${fact.trim()}`;

/** Writes into `root` only: after a workspace switch the write is refused, never redirected. */
async function saveTo(root: string | null, text: string): Promise<void> {
  if (root && !rootStillOpen(root)) {
    log.info(`workspace ${root} is no longer open; memory not written`);
    throw new Error('the workspace changed before the memory file was written');
  }
  // Already there, or the write below reports the real problem.
  await hostCommands.createDir(underOrRelative(root, '.velmar')).catch(() => undefined);
  await hostCommands.writeFileAtomic(underOrRelative(root, MEMORY_PATH), text);
}

export const memoryFile = {
  async load(): Promise<string> {
    let text: unknown;
    try {
      text = await hostCommands.readFile(underOrRelative(openRoot(), MEMORY_PATH));
    } catch {
      return '';
    }
    // Every agent call puts the text into its system prompt; anything else would fail them all.
    if (typeof text === 'string') return text;
    log.warn('ignored a memory file that did not read as text');
    return '';
  },
  save: (text: string) => saveTo(openRoot(), text),
  /** Appends a dated fact and returns the new text; never replaces a file that exists but cannot be read. */
  async append(fact: string, now: Date = new Date()): Promise<string> {
    const root = openRoot();
    const path = underOrRelative(root, MEMORY_PATH);
    // A file that is there but unreadable (not UTF-8, a folder) must fail the append, not be replaced.
    const current = (await hostCommands.pathExists(path)) ? await hostCommands.readFile(path) : '';
    const base = current.trim() === '' ? MEMORY_TEMPLATE : current;
    const next = `${base.trimEnd()}\n\n${memoryFactLine(fact, now)}\n`;
    await saveTo(root, next);
    return next;
  },
};
