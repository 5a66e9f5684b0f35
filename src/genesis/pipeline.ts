// The Genesis run: three stages of role calls through the agent-slot routing and the stream pacer,
// then the synthesis of the three documents; and their save into the workspace's .velmar folder.
import { nanoid } from 'nanoid';
import { resolveAgentSlot } from '../ai/routing';
import { RunStopped, isStopped } from '../ai/stop';
import { paceStream } from '../ai/streamPacer';
import { hostCommands } from '../lib/hostCommands';
import { GENESIS_PROMPTS } from './prompts';
import {
  BACKLOG_PATH,
  BLUEPRINT_PATH,
  GENESIS_MAX_TOKENS,
  GENESIS_PATH,
  GENESIS_ROLE_SLOTS,
  rolesOfStage,
  type GenesisRole,
} from './roles';
import {
  failureEntry,
  genesisUserMessage,
  synthesizeGenesisDoc,
  type GenesisDocuments,
  type GenesisOutputs,
} from './synthesis';
import { useGenesisStore } from './useGenesisStore';

/** The message of the `RunStopped` that a stopped run rejects with. */
export const PIPELINE_ABORTED = new RunStopped().message;

const store = () => useGenesisStore.getState();

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

export async function runGenesisAgent(
  role: GenesisRole,
  message: string,
  signal?: AbortSignal,
  runId = store().runId,
): Promise<string> {
  // Resolved as the role starts, so a routing change during a run reaches the roles not yet started.
  const slot = resolveAgentSlot(GENESIS_ROLE_SLOTS[role]);
  store().updateAgent(role, { status: 'running', startedAt: Date.now() }, runId);
  const events = slot.providerInstance.stream({
    system: GENESIS_PROMPTS[role],
    messages: [{ id: nanoid(), role: 'user', content: message }],
    model: slot.model,
    maxTokens: GENESIS_MAX_TOKENS,
    ...(signal ? { signal } : {}),
  });
  const { text } = await paceStream(
    events,
    { onText: (chunk) => store().appendAgentOutput(role, chunk, runId) },
    signal ? { signal } : {},
  );
  store().updateAgent(role, { status: 'done', endedAt: Date.now() }, runId);
  return text;
}

export interface GenesisRunOptions {
  signal?: AbortSignal;
  /** The run's id in the store; by default the current one when the run starts. */
  runId?: number;
}

export async function runGenesisPipeline(masterPrompt: string, options: GenesisRunOptions = {}): Promise<void> {
  const { signal } = options;
  const runId = options.runId ?? store().runId;
  const outputs: GenesisOutputs = {};
  const failed = (role: GenesisRole, err: unknown) => {
    // A stopped role did not fail: the stop ends the run, with no failure text anywhere.
    if (isStopped(err) || signal?.aborted) throw new RunStopped();
    const message = messageOf(err);
    store().updateAgent(role, { status: 'error', error: message, endedAt: Date.now() }, runId);
    return message;
  };
  const checkAborted = () => {
    if (signal?.aborted) throw new RunStopped();
  };
  const runTolerant = async (role: GenesisRole, message: string) => {
    try {
      outputs[role] = await runGenesisAgent(role, message, signal, runId);
    } catch (err) {
      outputs[role] = failureEntry(role, failed(role, err));
    }
  };

  for (const role of rolesOfStage(1)) {
    checkAborted();
    try {
      outputs[role] = await runGenesisAgent(role, genesisUserMessage(role, masterPrompt, outputs), signal, runId);
    } catch (err) {
      throw new Error(`Stage 1 failed at ${role}: ${failed(role, err)}`);
    }
  }

  if (!signal?.aborted) {
    // Built before any of them starts, so each carries exactly the stage-1 outputs.
    const messages = rolesOfStage(2).map((role) => [role, genesisUserMessage(role, masterPrompt, outputs)] as const);
    // Settled, not raced: every stage-2 request has ended before the run goes on or stops.
    const settled = await Promise.allSettled(messages.map(([role, message]) => runTolerant(role, message)));
    if (settled.some((r) => r.status === 'rejected')) throw new RunStopped();
  }
  // A cancel during stage 2 or the last role must never reopen the dialog with documents.
  checkAborted();

  for (const role of rolesOfStage(3)) {
    checkAborted();
    await runTolerant(role, genesisUserMessage(role, masterPrompt, outputs));
  }
  checkAborted();

  store().setSynthesis(synthesizeGenesisDoc(masterPrompt, outputs), runId);
}

/** An agent's write that no checkpoint covers: refused inside a git directory, recorded nowhere. */
const AGENT_WRITE = '';

export async function saveGenesisArtifacts(
  docs: GenesisDocuments,
): Promise<{ genesisPath: string; backlogPath: string; blueprintPath: string }> {
  // The folder usually exists already; a real problem shows up in the writes that follow.
  await hostCommands.createDir('.velmar').catch(() => {});
  // The documents are the agents' text: written as agent writes (no checkpoint to record them
  // under), so a cloned repository's `.velmar -> .git` link cannot carry them into git's folder.
  const writes = [
    hostCommands.writeFileAtomic(GENESIS_PATH, docs.genesis, AGENT_WRITE),
    hostCommands.writeFileAtomic(BACKLOG_PATH, JSON.stringify(docs.backlog, null, 2), AGENT_WRITE),
    hostCommands.writeFileAtomic(BLUEPRINT_PATH, docs.blueprint, AGENT_WRITE),
  ];
  // All three are attempted; the first failure in path order is the one reported.
  const results = await Promise.allSettled(writes);
  const failure = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (failure) throw failure.reason instanceof Error ? failure.reason : new Error(String(failure.reason));
  return { genesisPath: GENESIS_PATH, backlogPath: BACKLOG_PATH, blueprintPath: BLUEPRINT_PATH };
}
