// The nine Genesis roles: their order, labels, stages and the agent slots their calls go through.
export const GENESIS_ROLES = [
  'planner',
  'implementer',
  'reviewer',
  'security',
  'qa',
  'auditor',
  'verifier',
  'debugger',
  'explainer',
] as const;

export type GenesisRole = (typeof GENESIS_ROLES)[number];

export const GENESIS_ROLE_LABELS: Readonly<Record<GenesisRole, string>> = {
  planner: 'Planner',
  implementer: 'Implementer',
  reviewer: 'Reviewer',
  security: 'Security',
  qa: 'QA',
  auditor: 'Auditor',
  verifier: 'Verifier',
  debugger: 'Debugger',
  explainer: 'Explainer',
};

export const GENESIS_STAGES: Readonly<Record<GenesisRole, 1 | 2 | 3>> = {
  planner: 1,
  implementer: 1,
  reviewer: 1,
  security: 2,
  qa: 2,
  auditor: 2,
  verifier: 2,
  debugger: 3,
  explainer: 3,
};

/** The four roles without a slot of their own borrow one. */
export const GENESIS_ROLE_SLOTS: Readonly<Record<GenesisRole, string>> = {
  planner: 'planner',
  implementer: 'implementer',
  reviewer: 'reviewer',
  security: 'security',
  qa: 'qa',
  auditor: 'planner',
  verifier: 'reviewer',
  debugger: 'reviewer',
  explainer: 'planner',
};

export const rolesOfStage = (stage: 1 | 2 | 3): GenesisRole[] =>
  GENESIS_ROLES.filter((r) => GENESIS_STAGES[r] === stage);

export const GENESIS_PATH = '.velmar/genesis.md';
export const BACKLOG_PATH = '.velmar/backlog.json';
export const BLUEPRINT_PATH = '.velmar/blueprint.md';

export const GENESIS_MAX_TOKENS = 6000;
