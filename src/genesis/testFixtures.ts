// Short role outputs in the prompts' formats, shared by the Genesis tests and benchmarks.
import type { GenesisRole } from './roles';
// Plain JSON, so that the end-to-end tests (plain Node) script the same run.
import fixture from './genesisFixture.json';

/** 250 words: long enough for a run and a "~1-min read". */
export const MASTER_PROMPT: string = fixture.masterPrompt;

export const GENESIS_FIXTURE: Record<GenesisRole, string> = fixture.outputs;

/** The synthesis date and time, which differ per run, replaced by fixed marks. */
export const normaliseStamps = (text: string) =>
  text
    .replace(/\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z/g, '<generatedAt>')
    .replace(/_Generated \d{4}-\d\d-\d\d /g, '_Generated <date> ');
