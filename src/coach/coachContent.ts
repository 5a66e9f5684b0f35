// The Coach's hand-written explainers and suggestion cards, and the rules that pick the cards
// for the four surfaces that depend on the project's state.
import { isMacPlatform, shortcutLabel } from '../ui/keys';
import type { SettingsTab } from '../ui/useSettingsDialogStore';

export type CoachSurfaceId =
  | 'explorer'
  | 'search'
  | 'git'
  | 'agents'
  | 'history'
  | 'ship'
  | 'architect'
  | 'chat'
  | 'editor'
  | 'composer'
  | 'settings';

export type CoachAction =
  | { kind: 'navigate'; view: string }
  | { kind: 'openComposer' }
  | { kind: 'openSettings'; tab: SettingsTab }
  | { kind: 'setChatDraft'; text: string }
  | { kind: 'openBrainstorm' }
  | { kind: 'openGenesis' }
  | { kind: 'noop' };

export interface CoachCard {
  title: string;
  body: string;
  action: CoachAction;
  cta?: string;
}

export interface ProjectState {
  workspaceEmpty: boolean;
  isGreenfield: boolean;
  hasBlueprint: boolean;
  hasStandards: boolean;
  hasMemory: boolean;
  hasApiKey: boolean;
  activeFileLang: string | null;
  activeFileLineCount: number;
  hasUncommittedChanges: boolean;
}

export interface CoachSurface {
  label: string;
  what: string;
  suggest: readonly CoachCard[] | ((state: ProjectState) => CoachCard[]);
}

export const GREENFIELD_LIMIT = 20;
export const LARGE_FILE_LINES = 500;
export const MAX_RULE_CARDS = 5;

/** Shortcut labels as this platform writes them; the Coach's texts are built with them. */
export interface KeyLabels {
  composer: string;
  run: string;
  fast: string;
  rename: string;
}

export function keyLabels(mac: boolean = isMacPlatform()): KeyLabels {
  return {
    composer: shortcutLabel('K', mac),
    run: shortcutLabel('↩', mac),
    fast: mac ? '⇧↩' : 'Shift+Enter',
    // The rename panel as built opens on Command/Control+Shift+R.
    rename: mac ? '⌘⇧R' : 'Ctrl+Shift+R',
  };
}

const noop: CoachAction = { kind: 'noop' };
const draft = (text: string): CoachAction => ({ kind: 'setChatDraft', text });
const settings = (tab: SettingsTab): CoachAction => ({ kind: 'openSettings', tab });
const navigate = (view: string): CoachAction => ({ kind: 'navigate', view });

const COMMIT_PROMPT = 'write a commit message for the currently staged changes';

/** Every card chosen by a rule, by a short key. */
export function ruleCards(k: KeyLabels = keyLabels()) {
  return {
    brainstormFirst: {
      title: 'Brainstorm the architecture first',
      body: 'Ten questions, five minutes. Velmar writes a Blueprint to .velmar/blueprint.md so every later /plan and /fix shares one architectural anchor — and nobody has to start over six months in.',
      action: { kind: 'openBrainstorm' },
      cta: 'Open Brainstorm',
    },
    graduateGenesis: {
      title: 'Graduate to /genesis for a deeper foundation',
      body: 'You have a Blueprint from Brainstorm. /genesis takes a full master prompt and runs all 9 agents in 3 stages for an agile backlog and a load-bearing foundation. About 3–5 minutes and about $0.20.',
      action: { kind: 'openGenesis' },
      cta: 'Open Genesis',
    },
    runGenesis: {
      title: 'Run /genesis — the deep foundation tool',
      body: 'Did your thinking elsewhere? Paste the master prompt into Genesis: 9 agents review it in 3 stages and write genesis.md and backlog.json. Heavier than Brainstorm, but you get a real agile backlog.',
      action: { kind: 'openGenesis' },
      cta: 'Open Genesis',
    },
    standardsNext: {
      title: 'Set up Team Standards next',
      body: 'Pair the Blueprint with conventions in .velmar/standards.md — naming, error handling, testing — so every agent run follows the house style.',
      action: draft('/standards'),
      cta: 'Stage /standards',
    },
    tryPlan: {
      title: 'Try /plan for a feature',
      body: 'Describe a feature in one sentence. The Planner drafts the steps, the Implementer writes the code and the Reviewer checks it.',
      action: draft('/plan '),
      cta: 'Stage /plan',
    },
    tryExplain: {
      title: 'Try /explain to get oriented',
      body: 'New to this codebase? /explain gives a five-section guided tour: stack, architecture, entry points, conventions and follow-up questions.',
      action: draft('/explain'),
      cta: 'Stage /explain',
    },
    tryFix: {
      title: 'Try /fix for a small change',
      body: 'For one-file edits /fix is faster than /plan and skips the multi-agent pipeline. Best when the file and the change fit in one sentence.',
      action: draft('/fix '),
      cta: 'Stage /fix',
    },
    commitMessage: {
      title: 'Write commit message for your staged changes',
      body: 'There is uncommitted work. Ask the chat to write the commit message from the diff.',
      action: draft(COMMIT_PROMPT),
      cta: 'Stage the prompt',
    },
    apiKey: {
      title: 'Paste an API key to enable the agents',
      body: 'No provider key is set yet. Adding an Anthropic or OpenAI key brings /plan, /fix and /explain to life.',
      action: settings('apiKeys'),
    },
    openFolder: {
      title: 'Open a folder to begin',
      body: 'Velmar needs a workspace before most actions are useful. Open a folder from the Explorer, or clone a repository.',
      action: navigate('explorer'),
    },
    brainstormMemory: {
      title: 'Run /brainstorm to set up project memory',
      body: 'There are files here but no .velmar/ documents yet. /brainstorm writes a Blueprint and /standards the team conventions; both feed every later agent run.',
      action: { kind: 'openBrainstorm' },
      cta: 'Open Brainstorm',
    },
    explainFile: {
      title: 'Ask the chat to explain a file',
      body: "Open a file you don't fully understand and ask the chat to walk you through it.",
      action: draft('/explain this file'),
      cta: 'Stage the prompt',
    },
    openArchitect: {
      title: 'Open the Architect view',
      body: 'The visual schema and stack design of the project, filled from the code.',
      action: navigate('architect'),
    },
    smallChange: {
      title: `Try a small change with ${k.composer}`,
      body: `${k.composer} opens the Composer. Pick a file first so that the change is scoped to it.`,
      action: { kind: 'openComposer' },
    },
    openFromExplorer: {
      title: 'Open a file from Explorer',
      body: 'Nothing is open in the editor. Click a file in the Explorer to start.',
      action: navigate('explorer'),
    },
    largeFile: {
      title: 'This file is large — ask /explain for a tour',
      body: 'Orienting in a big file? /explain walks its structure, entry points and conventions in plain English.',
      action: draft('/explain this file'),
      cta: 'Stage /explain',
    },
    scopeComposer: {
      title: `Select text + press ${k.composer} to scope Composer`,
      body: `A selection made before ${k.composer} scopes the Composer to it — best for surgical edits.`,
      action: { kind: 'openComposer' },
    },
    ghostText: {
      title: 'Ghost-text autocomplete',
      body: 'Pause while typing and Velmar proposes the rest of the line. Tab accepts, Escape dismisses.',
      action: noop,
      cta: 'Got it',
    },
    brainstormArchitect: {
      title: 'Run /brainstorm first',
      body: 'The Architect works best with a Blueprint to anchor on: Brainstorm gives the architectural verdict and the stack choices that fill the canvas.',
      action: { kind: 'openBrainstorm' },
      cta: 'Open Brainstorm',
    },
    importSchema: {
      title: 'Import schema from your workspace',
      body: 'The Schema tab\'s "Import from workspace" fills entities from Prisma, Drizzle, SQLAlchemy, Django or Pydantic models.',
      action: noop,
      cta: 'Got it',
    },
    autoLayout: {
      title: 'Auto-layout messy diagrams',
      body: 'After an import, "Auto Layout" arranges the entities in clusters by connection.',
      action: noop,
      cta: 'Got it',
    },
    generateFiles: {
      title: 'Generate files from the schema',
      body: 'Once the schema is drawn, "Generate Files" produces a Prisma schema, SQL DDL or TypeScript types.',
      action: noop,
      cta: 'Got it',
    },
  } satisfies Record<string, CoachCard>;
}

export const LANGUAGE_TIPS: Readonly<Record<'ts' | 'tsx' | 'py' | 'rs' | 'go', CoachCard>> = {
  ts: {
    title: 'TypeScript tip — ask chat for a Zod schema',
    body: 'For types that parsed JSON goes into, a matching Zod schema adds run-time validation.',
    action: draft('write a Zod schema for the types in this file'),
    cta: 'Stage the prompt',
  },
  tsx: {
    title: 'React tip — ask chat to extract a custom hook',
    body: 'Long component? Extract the selected state and effects into a custom hook.',
    action: draft('extract the state and effects in this component into a custom hook'),
    cta: 'Stage the prompt',
  },
  py: {
    title: 'Python tip — ask chat to add type hints',
    body: 'Untyped functions? The chat adds type hints inferred from usage, with the typing imports they need.',
    action: draft('add type hints to the functions in this file'),
    cta: 'Stage the prompt',
  },
  rs: {
    title: 'Rust tip — ask for the matching trait impl',
    body: 'A new struct without Display, Debug or serialisation? The chat adds the implementations and respects your derive macros.',
    action: draft('add the trait implementations this struct needs (Display, Debug, serde)'),
    cta: 'Stage the prompt',
  },
  go: {
    title: 'Go tip — ask chat to wrap errors',
    body: 'Functions that return errors? Wrap them so call sites can test and unwrap them.',
    action: draft('wrap the errors returned in this file with fmt.Errorf and %w'),
    cta: 'Stage the prompt',
  },
};

const tipFor = (lang: string | null): CoachCard | undefined => {
  const key = lang === 'js' ? 'ts' : lang === 'jsx' ? 'tsx' : lang;
  return key && Object.hasOwn(LANGUAGE_TIPS, key) ? LANGUAGE_TIPS[key as keyof typeof LANGUAGE_TIPS] : undefined;
};

export function chatSuggestions(state: ProjectState, k: KeyLabels = keyLabels()): CoachCard[] {
  const c = ruleCards(k);
  if (!state.hasApiKey) return [c.apiKey, c.tryPlan, c.tryExplain];
  const list: CoachCard[] = [];
  if (state.workspaceEmpty) list.push(c.openFolder);
  else if (state.hasBlueprint && state.hasStandards) list.push(state.isGreenfield ? c.tryPlan : c.tryExplain);
  else if (state.hasBlueprint) list.push(c.standardsNext);
  else list.push(c.brainstormFirst);
  if (state.hasBlueprint) list.push(c.graduateGenesis);
  else if (!state.workspaceEmpty) list.push(c.runGenesis);
  if (state.hasUncommittedChanges) list.push(c.commitMessage);
  for (const card of [c.tryPlan, c.tryExplain, c.tryFix]) if (!list.includes(card)) list.push(card);
  return list.slice(0, MAX_RULE_CARDS);
}

export function editorSuggestions(state: ProjectState, k: KeyLabels = keyLabels()): CoachCard[] {
  const c = ruleCards(k);
  if (state.workspaceEmpty) return [c.openFolder, c.scopeComposer, c.ghostText];
  if (state.activeFileLineCount === 0) return [c.openFromExplorer, c.scopeComposer, c.ghostText];
  const list: CoachCard[] = [];
  const tip = tipFor(state.activeFileLang);
  if (tip) list.push(tip);
  if (state.activeFileLineCount > LARGE_FILE_LINES) list.push(c.largeFile);
  list.push(c.scopeComposer, c.ghostText);
  return list.slice(0, MAX_RULE_CARDS);
}

export function explorerSuggestions(state: ProjectState, k: KeyLabels = keyLabels()): CoachCard[] {
  const c = ruleCards(k);
  if (state.workspaceEmpty) return [c.openFolder];
  const rest = [c.explainFile, c.openArchitect, c.smallChange];
  return state.hasBlueprint || state.hasStandards || state.hasMemory ? rest : [c.brainstormMemory, ...rest];
}

export function architectSuggestions(state: ProjectState, k: KeyLabels = keyLabels()): CoachCard[] {
  const c = ruleCards(k);
  return state.hasBlueprint
    ? [c.importSchema, c.autoLayout, c.generateFiles]
    : [c.brainstormArchitect, c.importSchema, c.autoLayout];
}

export const COACH_SURFACE_IDS: readonly CoachSurfaceId[] = [
  'explorer',
  'search',
  'git',
  'agents',
  'history',
  'ship',
  'architect',
  'chat',
  'editor',
  'composer',
  'settings',
];

export function coachSurfaces(k: KeyLabels = keyLabels()): Readonly<Record<CoachSurfaceId, CoachSurface>> {
  return {
    explorer: {
      label: 'Explorer',
      what: `The Explorer is your project's file tree. Click a file to open it in the editor. Most work starts here: pick the file you want to change, then describe the change in the chat or with ${k.composer}.`,
      suggest: (s) => explorerSuggestions(s, k),
    },
    search: {
      label: 'Search',
      what: 'Search finds any string in every file of the project, with regular expressions, case-sensitive and whole-word matching. Use it for call sites, configuration keys, or every use of a deprecated interface.',
      suggest: [
        {
          title: 'Search for a function or symbol',
          body: 'Type a function name to see every call site across the project.',
          action: noop,
          cta: 'Got it',
        },
        {
          title: 'Use regex for patterns',
          body: 'The regular-expression toggle matches patterns across your configuration files, not just literal text.',
          action: noop,
          cta: 'Got it',
        },
        {
          title: `Codebase-wide rename (${k.rename})`,
          body: `To rename a symbol everywhere, press ${k.rename}: the rename dialog finds every use across the project and lets you pick which files change.`,
          action: noop,
          cta: 'Got it',
        },
      ],
    },
    git: {
      label: 'Source Control',
      what: "Source Control shows the project's git status — modified, added and deleted files. Stage, write a message and commit without leaving the IDE; the AI can write the message from your changes.",
      suggest: [
        {
          title: 'Let AI write your commit message',
          body: 'After staging, ask the chat to write the message from the diff.',
          action: draft(COMMIT_PROMPT),
          cta: 'Stage the prompt',
        },
        {
          title: 'Check the inline diff before committing',
          body: 'Click a modified file to see its diff side by side.',
          action: noop,
          cta: 'Got it',
        },
        {
          title: 'Open the Ship panel',
          body: 'When the work is ready to push, Ship runs the whole release flow.',
          action: navigate('ship'),
        },
      ],
    },
    agents: {
      label: 'Agents',
      what: 'This is your 9-agent team: Planner (drafts the work), Implementer (writes the code), Reviewer (checks correctness), Security (scans for vulnerabilities), QA (proposes tests), plus Auditor, Verifier, Explainer and Debugger. Each has a nickname and can be routed to another model; optional agents are switched on and off here.',
      suggest: [
        {
          title: 'Try a /plan run to see the team in action',
          body: 'Type /plan with a feature request and watch the agents work in sequence.',
          action: draft('/plan '),
          cta: 'Stage the prompt',
        },
        {
          title: 'Change which model each agent uses',
          body: 'Settings → Models: route each agent to another model.',
          action: settings('models'),
        },
        {
          title: 'Rename the agents (give them personalities)',
          body: 'Settings → AI Models → agent nicknames.',
          action: settings('models'),
        },
      ],
    },
    history: {
      label: 'Time Machine',
      what: 'Every patch Velmar applies gets a checkpoint first, so any AI edit can be rolled back. Browse the timeline, see what each apply changed, and revert to an earlier state with one click.',
      suggest: [
        {
          title: 'Revert the last apply',
          body: 'Pick the newest checkpoint and revert it to undo the last AI change.',
          action: noop,
          cta: 'Got it',
        },
        {
          title: 'Compare two checkpoints',
          body: 'Pick two points of the timeline to see what changed between them.',
          action: noop,
          cta: 'Got it',
        },
        {
          title: 'Checkpoints are local-only',
          body: 'Checkpoints stay on this machine; git holds the permanent history.',
          action: noop,
          cta: 'Got it',
        },
      ],
    },
    ship: {
      label: 'Ship',
      what: 'Ship is the release surface: a PR description written by the AI, a final review pass, the push to GitHub and, when configured, a deploy.',
      suggest: [
        {
          title: 'Generate a PR description',
          body: 'After committing, let Velmar summarise the changes for your reviewer.',
          action: noop,
          cta: 'Got it',
        },
        {
          title: 'Pick a target deploy platform',
          body: 'Configure the deploy target so that Ship can trigger deploys.',
          action: settings('project'),
        },
        {
          title: 'See it work end-to-end',
          body: 'Ask the chat for a walk through the Ship panel.',
          action: draft('walk me through the Ship panel'),
          cta: 'Stage the prompt',
        },
      ],
    },
    architect: {
      label: 'Architect',
      what: 'The Architect is the visual design surface: a Stack canvas (your stack, tile by tile) and a Schema canvas (entities and relationships), both filled from the existing code when a project opens. The design lives in .velmar/architect.json and goes into every AI plan.',
      suggest: (s) => architectSuggestions(s, k),
    },
    chat: {
      label: 'Chat',
      what: 'The chat is your main conversation with the agent team, in plain English or through a slash command: /brainstorm (architectural interview before building), /plan (multi-step features), /fix (surgical edits), /explain (questions about the codebase), /audit (verification pass), /migrate (schema changes), /standards (team conventions). The agents do the work; nothing is written to disk until you approve it.',
      suggest: (s) => chatSuggestions(s, k),
    },
    editor: {
      label: 'Editor',
      what: `The editor is Monaco: syntax highlighting, multiple cursors, find and replace, folding, AI inline completions as ghost text, and git blame in the gutter (toggled with the floating button at the bottom right). ${k.composer} opens the Composer scoped to your selection or file.`,
      suggest: (s) => editorSuggestions(s, k),
    },
    composer: {
      label: `Composer (${k.composer})`,
      what: `${k.composer} opens the Composer: say what you want in plain English and approve a multi-file diff. Unlike the chat it is scoped (the active file or selection), one-shot, and runs the full 9-agent pipeline and the 5 deterministic guards. ${k.run} runs with full review (recommended); ${k.fast} runs the fast mode (plan and implementer only).`,
      suggest: [
        {
          title: 'Be specific about WHAT to change',
          body: '"Make it better" gives little to work with; "make the Save button in the header green and move it left of Cancel, keeping its onClick handler" is actionable.',
          action: noop,
          cta: 'Got it',
        },
        {
          title: 'Paste a screenshot for image-to-code',
          body: 'Paste a UI mock-up into the text box and Velmar routes it to a vision model.',
          action: noop,
          cta: 'Got it',
        },
        {
          title: 'Use the per-run model picker',
          body: 'The model picker at the bottom overrides the agent routing for this one run.',
          action: noop,
          cta: 'Got it',
        },
      ],
    },
    settings: {
      label: 'Settings',
      what: 'The Settings dialog has these tabs: API Keys, Env Vars, Models (provider and model of each agent, and the agent nicknames), Standards (conventions written into .velmar/standards.md), Personal Style (your own overlay of comment density, naming, test depth, patch size and push-back), This Project (per-workspace settings), Theme and About. Project settings are committed in .velmar/; your own settings stay on this machine.',
      suggest: [
        {
          title: 'Add an API key for direct provider access',
          body: 'Bring your own Anthropic or OpenAI key.',
          action: settings('apiKeys'),
        },
        {
          title: 'Rename the agents to whatever you want',
          body: 'AI Models → agent nicknames.',
          action: settings('models'),
        },
        {
          title: 'Set up Team Standards',
          body: 'The Standards tab holds the conventions every agent reads on every run — kept under version control and reviewable.',
          action: settings('standards'),
        },
      ],
    },
  };
}

/** Which surface the Coach explains for what is on screen. */
export function coachSurface(activeView: string, composerOpen: boolean, settingsOpen: boolean): CoachSurfaceId {
  if (settingsOpen) return 'settings';
  if (composerOpen) return 'composer';
  if (activeView === 'explorer') return 'chat';
  return (COACH_SURFACE_IDS as readonly string[]).includes(activeView) ? (activeView as CoachSurfaceId) : 'chat';
}

export const CODE_LANGUAGES: readonly string[] = [
  'ts',
  'tsx',
  'js',
  'jsx',
  'py',
  'rs',
  'go',
  'rb',
  'java',
  'kt',
  'swift',
  'cpp',
  'c',
  'cs',
  'php',
];

/** The language of a path: its extension after the last dot of its last segment, when it is one of the fifteen. */
export function activeFileLanguage(path: string): string | null {
  const dot = path.lastIndexOf('.');
  if (dot < 0 || dot < Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))) return null;
  const ext = path.slice(dot + 1).toLowerCase();
  return CODE_LANGUAGES.includes(ext) ? ext : null;
}

export const lineCount = (content: string) => (content === '' ? 0 : content.split('\n').length);
