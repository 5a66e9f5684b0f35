// What each role is told, and how the nine outputs become genesis.md, backlog.json and blueprint.md.
import { GENESIS_ROLES, GENESIS_ROLE_LABELS, type GenesisRole } from './roles';

export type GenesisOutputs = Partial<Record<GenesisRole, string>>;

export interface Backlog {
  version: 1;
  generatedAt: string;
  epics: unknown[];
}

export interface GenesisDocuments {
  genesis: string;
  backlog: Backlog;
  blueprint: string;
}

export function genesisUserMessage(role: GenesisRole, masterPrompt: string, outputs: GenesisOutputs): string {
  const lines = ['# Master prompt', '', masterPrompt, ''];
  for (const prior of GENESIS_ROLES.slice(0, GENESIS_ROLES.indexOf(role))) {
    const text = outputs[prior];
    if (!text) continue;
    lines.push('---', '', `# ${GENESIS_ROLE_LABELS[prior]} output (prior agent)`, '', text.trim(), '');
  }
  lines.push(
    '---',
    '',
    `Now produce your section as the ${GENESIS_ROLE_LABELS[role]} agent. Follow your role's output format exactly.`,
  );
  return lines.join('\n');
}

/** The failure entry that stands for a stage-2 or stage-3 role that failed. */
export const failureEntry = (role: GenesisRole, message: string) => `_${GENESIS_ROLE_LABELS[role]} failed: ${message}_`;

const CUT_LINE = /^## ./;

export function splitExplainerOutput(text: string): { tldr: string; onboarding: string; reconciliation: string } {
  const out = { tldr: '', onboarding: '', reconciliation: '' };
  const trimmed = text.trim();
  if (!trimmed) return out;
  const lines = trimmed.split('\n');
  const starts = lines.flatMap((l, i) => (CUT_LINE.test(l) ? [i] : []));
  out.tldr = lines
    .slice(0, starts[0] ?? lines.length)
    .join('\n')
    .trim();
  starts.forEach((start, k) => {
    const heading = lines[start];
    // The body keeps the line break that ended the heading line: one more empty line than the source.
    const body = '\n' + lines.slice(start + 1, starts[k + 1] ?? lines.length).join('\n');
    const section = `${heading}\n${body}`.trim();
    if (/onboarding/i.test(heading)) out.onboarding = section;
    else if (/reconcil/i.test(heading)) out.reconciliation = section;
  });
  return out;
}

const PARSE_FAILED_NO_BLOCK =
  "Planner didn't emit a fenced ```json``` block. Edit this file directly or re-run Genesis.";

export function parseBacklog(plannerText: string, generatedAt: string): Backlog {
  const placeholder = (title: string, rationale: string): Backlog => ({
    version: 1,
    generatedAt,
    epics: [{ id: 'E1', title, rationale, stories: [] }],
  });
  const block = /```json\s*([\s\S]+?)```/.exec(plannerText);
  if (!block) return placeholder('Backlog parse failed', PARSE_FAILED_NO_BLOCK);
  try {
    // Reading `epics` of a JSON null throws, and is reported like a parse failure.
    const epics: unknown = (JSON.parse(block[1]) as { epics?: unknown }).epics;
    if (epics === undefined) return { version: 1, generatedAt, epics: [] };
    // backlog.json always holds a list, so a later reader never meets another shape.
    if (!Array.isArray(epics)) throw new Error('epics is not a list');
    return { version: 1, generatedAt, epics };
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    return placeholder(
      'Backlog JSON parse failed',
      `Planner emitted invalid JSON: ${message}. Edit this file directly or re-run Genesis.`,
    );
  }
}

export function extractSection(text: string, pattern: RegExp): string {
  const lines = text.split('\n');
  const start = lines.findIndex((l) => /^###?\s/.test(l) && pattern.test(l));
  if (start < 0) return '';
  let end = lines.length;
  for (let i = start + 1; i < lines.length; i++) {
    if (/^##?\s/.test(lines[i])) {
      end = i;
      break;
    }
  }
  return lines.slice(start, end).join('\n').trim();
}

const wordCount = (text: string) => {
  const t = text.trim();
  return t ? t.split(/\s+/).length : 0;
};

export function synthesizeBlueprint(masterPrompt: string, outputs: GenesisOutputs, tldr: string): string {
  const prompt = masterPrompt.trim();
  const implementer = outputs.implementer ?? '';
  const planner = outputs.planner ?? '';
  const whole = (entry: string | undefined, missing: string) => (entry === undefined ? missing : entry.trim());
  const sections: [string, string][] = [
    ["## What we're building", tldr || prompt.split('\n')[0] || '_(see genesis.md)_'],
    ['## Architecture verdict', extractSection(implementer, /stack picks/i) || '_(see genesis.md § Stack)_'],
    ['## Stack', whole(outputs.implementer, '_(no implementer output)_')],
    [
      '## Service boundaries',
      extractSection(implementer, /proposed file structure/i) || '_(see genesis.md § Stack & Structure)_',
    ],
    ['## Compliance + security posture', whole(outputs.security, '_(no security output)_')],
    ["## What we're NOT doing", extractSection(planner, /not doing/i) || '_(see genesis.md § Roadmap)_'],
    ['## Three-month checkpoint', whole(outputs.reviewer, '_(no reviewer output)_')],
  ];
  const lines = [
    '# Blueprint (generated by Genesis)',
    '',
    "_This Blueprint is the Genesis pipeline's output mapped to the Brainstorm Blueprint format for compatibility with /plan and /fix. The full multi-agent doc lives in genesis.md._",
    '',
  ];
  for (const [heading, content] of sections) lines.push(heading, '', content, '');
  return lines.join('\n');
}

export function synthesizeGenesisDoc(
  masterPrompt: string,
  outputs: GenesisOutputs,
  now: Date = new Date(),
): GenesisDocuments {
  const stamp = now.toISOString();
  const date = stamp.split('T')[0];
  const prompt = masterPrompt.trim();
  const { tldr, onboarding, reconciliation } = splitExplainerOutput(outputs.explainer ?? '');
  const lines = ['# Genesis', `_Generated ${date} from master prompt (${wordCount(masterPrompt)} words)_`, ''];
  if (tldr) lines.push('## TL;DR', '', tldr, '');
  for (const role of GENESIS_ROLES) {
    if (role === 'explainer') continue;
    const text = outputs[role];
    if (!text?.trim())
      lines.push(
        `## ${GENESIS_ROLE_LABELS[role]} (no output)`,
        '',
        "_This agent didn't produce output. Check the run log._",
        '',
      );
    else lines.push(text.trim(), '');
  }
  if (onboarding) lines.push(onboarding, '');
  if (reconciliation) lines.push(reconciliation, '');
  lines.push('---', '', '## Master prompt (input)', '', prompt, '');
  return {
    genesis: lines.join('\n'),
    backlog: parseBacklog(outputs.planner ?? '', stamp),
    blueprint: synthesizeBlueprint(masterPrompt, outputs, tldr),
  };
}
