// One request through the planner's slot writes the Blueprint; saving goes through the host.
import { nanoid } from 'nanoid';
import { resolveAgentSlot } from '../ai/routing';
import { isStopped } from '../ai/stop';
import { paceStream, type PacePhase } from '../ai/streamPacer';
// eslint-disable-next-line import-x/no-restricted-paths -- the blueprint's path is a file name Genesis and Brainstorm share, not Genesis state
import { BLUEPRINT_PATH } from '../genesis/roles';
import { underOrRelative } from '../knowledge/paths';
import { hostCommands } from '../lib/hostCommands';
import { BRAINSTORM_SYSTEM } from './prompt';
import { brainstormTranscript, type BrainstormAnswers } from './questions';

export const BLUEPRINT_MAX_TOKENS = 6000;

export interface GenerateOptions {
  onText?: (piece: string) => void;
  onPhase?: (phase: PacePhase) => void;
  signal?: AbortSignal;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function generateBlueprint(answers: BrainstormAnswers, options: GenerateOptions = {}): Promise<string> {
  const onText = options.onText ?? (() => {});
  let received = '';
  let shown = 0;
  try {
    const slot = resolveAgentSlot('planner');
    const events = slot.providerInstance.stream({
      model: slot.model,
      system: BRAINSTORM_SYSTEM,
      messages: [{ id: nanoid(), role: 'user', content: brainstormTranscript(answers) }],
      maxTokens: BLUEPRINT_MAX_TOKENS,
      ...(options.signal ? { signal: options.signal } : {}),
    });
    async function* counted() {
      for await (const event of events) {
        if (event.kind === 'text') received += event.text;
        yield event;
      }
    }
    const paced = (piece: string) => {
      shown += piece.length;
      onText(piece);
    };
    const result = await paceStream(
      counted(),
      { onText: paced, onPhase: options.onPhase },
      options.signal ? { signal: options.signal } : {},
    );
    return result.text;
  } catch (e) {
    if (isStopped(e)) throw e;
    // The pacer drops what it had not shown yet; a failed run keeps every character that arrived.
    if (received.length > shown && !options.signal?.aborted) onText(received.slice(shown));
    throw new Error(messageOf(e));
  }
}

/** `root` makes the paths absolute, so a write after a workspace switch is refused rather than redirected. */
export async function saveBlueprint(text: string, root: string | null = null): Promise<string> {
  await hostCommands.createDir(underOrRelative(root, '.velmar')).catch(() => {});
  try {
    // The agents' text: an agent write (refused inside a git directory), under no checkpoint.
    await hostCommands.writeFileAtomic(underOrRelative(root, BLUEPRINT_PATH), text, '');
  } catch (e) {
    throw new Error(messageOf(e));
  }
  return BLUEPRINT_PATH;
}
