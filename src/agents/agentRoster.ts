// The five members of the agent team that the agents view lists; three can be switched off.
import type { ProviderId } from '../ai/types';

export type AgentId = 'planner' | 'implementer' | 'reviewer' | 'security' | 'qa';

export interface RosterEntry {
  id: AgentId;
  label: string;
  role: string;
  provider: ProviderId;
  optional: boolean;
}

export const AGENT_ROSTER: readonly RosterEntry[] = [
  {
    id: 'planner',
    label: 'Planner',
    role: 'Reads the goal, drafts a structured plan.',
    provider: 'anthropic',
    optional: false,
  },
  {
    id: 'implementer',
    label: 'Implementer',
    role: 'Writes the code for each plan step.',
    provider: 'openai',
    optional: false,
  },
  {
    id: 'reviewer',
    label: 'Correctness Reviewer',
    role: 'Verifies the patch matches the plan; triggers retries.',
    provider: 'anthropic',
    optional: true,
  },
  {
    id: 'security',
    label: 'Security',
    role: 'Scans for secrets, injection, unsafe deserialization.',
    provider: 'anthropic',
    optional: true,
  },
  {
    id: 'qa',
    label: 'QA',
    role: 'Proposes tests + generates the test file (QA-Gen).',
    provider: 'anthropic',
    optional: true,
  },
];
