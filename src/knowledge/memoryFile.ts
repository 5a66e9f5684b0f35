// The project memory file: facts every agent call carries in its system prompt.
import { hostCommands } from '../lib/hostCommands';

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

const isMissing = (err: unknown) => /No such file or directory|does not exist/i.test(String(err));

export const utcDate = (now: Date = new Date()) => now.toISOString().slice(0, 10);

export const memoryFactLine = (fact: string, now: Date = new Date()) => `- (${utcDate(now)}) ${fact.trim()}`;

async function save(text: string): Promise<void> {
  // Already there, or the write below reports the real problem.
  await hostCommands.createDir('.velmar').catch(() => undefined);
  await hostCommands.writeFileAtomic(MEMORY_PATH, text);
}

export const memoryFile = {
  async load(): Promise<string> {
    try {
      return await hostCommands.readFile(MEMORY_PATH);
    } catch {
      return '';
    }
  },
  save,
  /** Appends a dated fact and returns the new text; never replaces a file that exists but cannot be read. */
  async append(fact: string, now: Date = new Date()): Promise<string> {
    let current = '';
    try {
      current = await hostCommands.readFile(MEMORY_PATH);
    } catch (err) {
      if (!isMissing(err)) throw err;
    }
    const base = current.trim() === '' ? MEMORY_TEMPLATE : current;
    const next = `${base.trimEnd()}\n\n${memoryFactLine(fact, now)}\n`;
    await save(next);
    return next;
  },
};
