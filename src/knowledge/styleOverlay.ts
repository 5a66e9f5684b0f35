// The user's own taste settings, kept in this machine's local storage, not in the project.
import { createLogger } from '../lib/logger';

export interface StyleOverlay {
  commentDensity: string;
  namingFlavor: string;
  testDepth: string;
  patchPreference: string;
  pushBackTolerance: string;
}

export type StyleKey = keyof StyleOverlay;

export const DEFAULT_STYLE_OVERLAY: Readonly<StyleOverlay> = Object.freeze({
  commentDensity: 'normal',
  namingFlavor: 'normal',
  testDepth: 'normal',
  patchPreference: 'normal',
  pushBackTolerance: 'normal',
});

export const STYLE_OVERLAY_KEY = 'velmar:personal-style-overlay';

export interface StyleOption {
  value: string;
  label: string;
  hint: string;
}

export interface StyleDimension {
  key: StyleKey;
  label: string;
  description: string;
  options: readonly [StyleOption, StyleOption, StyleOption];
  /** The prompt line's prefix and its text for the first option and for the third. */
  prompt: { prefix: string; first: string; other: string };
}

const opt = (value: string, label: string, hint: string): StyleOption => ({ value, label, hint });

export const STYLE_DIMENSIONS: readonly StyleDimension[] = [
  {
    key: 'commentDensity',
    label: 'Comment density',
    description: 'How much explanatory commentary the agents add to generated code.',
    options: [
      opt('terse', 'Terse', 'Comments only when non-obvious'),
      opt('normal', 'Normal', '1-line purpose above non-trivial fns'),
      opt('verbose', 'Verbose', 'Comment every non-trivial branch + decision'),
    ],
    prompt: {
      prefix: '- Comments: ',
      first: 'terse — only add comments for non-obvious code',
      other: 'verbose — comment every non-trivial branch and decision',
    },
  },
  {
    key: 'namingFlavor',
    label: 'Naming flavor',
    description: 'Verbosity of identifiers when the agent picks a name.',
    options: [
      opt('short', 'Short', 'u, req, ctx (terse)'),
      opt('normal', 'Normal', 'user, request, ctx'),
      opt('descriptive', 'Descriptive', 'currentUser, incomingRequest, requestContext'),
    ],
    prompt: {
      prefix: '- Naming: ',
      first: 'short identifiers (e.g. u, req, ctx)',
      other: 'descriptive identifiers (e.g. currentUser, incomingRequest, requestContext)',
    },
  },
  {
    key: 'testDepth',
    label: 'Test depth',
    description: 'How many test cases the QA agent generates per function.',
    options: [
      opt('happy-path', 'Happy path only', 'Single happy-path test per fn'),
      opt('normal', 'Normal', 'Happy path + 2 error/edge cases'),
      opt('exhaustive', 'Exhaustive', 'Happy path + every error path + boundary conditions'),
    ],
    prompt: {
      prefix: '- Tests: ',
      first: 'happy-path only — single test per function',
      other: 'exhaustive — happy path + every error path + boundary conditions',
    },
  },
  {
    key: 'patchPreference',
    label: 'Patch preference',
    description: 'How the Implementer scopes its diffs.',
    options: [
      opt('surgical', 'Surgical', 'Minimum diff — touch only what must change'),
      opt('normal', 'Normal', 'Cleanup adjacent code only when clearly broken'),
      opt('full-file', 'Full rewrite OK', 'Restructure files freely when it improves clarity'),
    ],
    prompt: {
      prefix: '- Patches: ',
      first: 'surgical — minimum diff, touch only what must change',
      other: 'full-rewrite OK — restructure files freely when it improves clarity',
    },
  },
  {
    key: 'pushBackTolerance',
    label: 'Push-back tolerance',
    description: 'How confidently the Reviewer + Planner disagree with your prompt.',
    options: [
      opt('low', 'Low', 'Mostly follow your prompt — flag only critical issues'),
      opt('normal', 'Normal', 'Push back on architecture concerns + scope creep'),
      opt('high', 'High', 'Challenge prompts that conflict with standards or seem wrong'),
    ],
    prompt: {
      prefix: '- Push-back: ',
      first: 'low — mostly follow the user prompt, flag only critical issues',
      other: 'high — challenge prompts that conflict with standards or seem wrong',
    },
  },
];

const log = createLogger('personal-overlay');

export function loadStyleOverlay(): StyleOverlay {
  try {
    const raw = localStorage.getItem(STYLE_OVERLAY_KEY);
    if (!raw) return { ...DEFAULT_STYLE_OVERLAY };
    const stored: unknown = JSON.parse(raw);
    // Anything but a plain object of strings would put non-text values into the prompt lines.
    if (
      typeof stored !== 'object' ||
      stored === null ||
      Array.isArray(stored) ||
      !Object.values(stored).every((v) => typeof v === 'string')
    ) {
      throw new Error('not an object of string values');
    }
    return { ...DEFAULT_STYLE_OVERLAY, ...(stored as Partial<StyleOverlay>) };
  } catch (err) {
    log.warn('load failed, returning defaults:', err);
    return { ...DEFAULT_STYLE_OVERLAY };
  }
}

export function saveStyleOverlay(overlay: StyleOverlay): void {
  try {
    localStorage.setItem(STYLE_OVERLAY_KEY, JSON.stringify(overlay));
  } catch (err) {
    log.warn('save failed:', err);
  }
}

export function clearStyleOverlay(): void {
  try {
    localStorage.removeItem(STYLE_OVERLAY_KEY);
  } catch {
    // Nothing stored is the same as nothing to clear.
  }
}

export function renderStyleOverlay(overlay: StyleOverlay): string {
  const lines = STYLE_DIMENSIONS.filter((d) => overlay[d.key] !== 'normal').map(
    (d) => d.prompt.prefix + (overlay[d.key] === d.options[0].value ? d.prompt.first : d.prompt.other),
  );
  if (!lines.length) return '';
  return [
    '### Personal Style Overlay',
    "This engineer's per-user taste preferences. Apply within Team Standards;",
    'never use these to justify violating standards or codebase patterns.',
    '',
    ...lines,
  ].join('\n');
}
