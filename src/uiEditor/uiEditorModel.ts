// The pure rules of the Edit UI dialog: reading a picked element's styles, the quick-edit
// controls' limits, and the Composer scope and request built from them.
import type { ComposerScope, ComposerScopeMatch } from '../composer/useComposerStore';

export interface UiSource {
  fileName: string;
  lineNumber: number;
  columnNumber: number;
}

export interface UiMatch {
  tag_name: string;
  selector: string;
  source: UiSource | null;
}

/** A pick as the dialog uses it, checked field by field: the page that sent it is not trusted. */
export interface UiPick {
  tag_name: string;
  selector: string | null;
  source: UiSource | null;
  computed_styles: Record<string, string>;
  outer_html: string | null;
  thumbnail_data_url: string | null;
  matches: UiMatch[];
}

export type QuickEditKey =
  'padding' | 'margin' | 'fontSize' | 'fontWeight' | 'borderRadius' | 'color' | 'backgroundColor';

export const QUICK_EDITS: Readonly<Record<QuickEditKey, { css: string; words: string }>> = {
  padding: { css: 'padding', words: 'padding' },
  margin: { css: 'margin', words: 'margin' },
  fontSize: { css: 'font-size', words: 'font-size' },
  fontWeight: { css: 'font-weight', words: 'font-weight' },
  borderRadius: { css: 'border-radius', words: 'border-radius' },
  color: { css: 'color', words: 'text color' },
  backgroundColor: { css: 'background-color', words: 'background color' },
};

export const quickEditLabel = (key: QuickEditKey): string => QUICK_EDITS[key].words;

export const DEFAULT_STYLE_KEYS = [
  'color',
  'background-color',
  'font-family',
  'font-size',
  'font-weight',
  'padding',
  'margin',
  'border-radius',
] as const;
export const FONT_WEIGHTS = [400, 500, 600, 700] as const;

export const PIXEL_RANGES: Readonly<
  Record<'padding' | 'margin' | 'borderRadius' | 'fontSize', { min: number; max: number }>
> = {
  padding: { min: 0, max: 128 },
  margin: { min: 0, max: 128 },
  borderRadius: { min: 0, max: 128 },
  fontSize: { min: 8, max: 96 },
};
export const PIXEL_STEP = 4;

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const int = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : 0);

function readSource(v: unknown): UiSource | null {
  if (!v || typeof v !== 'object') return null;
  const s = v as Record<string, unknown>;
  const fileName = str(s.fileName);
  if (!fileName) return null;
  return { fileName, lineNumber: int(s.lineNumber), columnNumber: int(s.columnNumber) };
}

// Only an inline PNG: any other address would make the IDE's page fetch what the previewed page named.
const PNG_DATA_URL = /^data:image\/png;base64,[A-Za-z0-9+/]*={0,2}$/;

export function readPick(raw: unknown): UiPick | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const tag = str(r.tag_name);
  if (!tag) return null;
  const styles: Record<string, string> = {};
  if (r.computed_styles && typeof r.computed_styles === 'object' && !Array.isArray(r.computed_styles)) {
    for (const [k, v] of Object.entries(r.computed_styles as Record<string, unknown>))
      if (typeof v === 'string') styles[k] = v;
  }
  const thumb = str(r.thumbnail_data_url);
  const matches: UiMatch[] = [];
  if (Array.isArray(r.matches)) {
    for (const m of r.matches) {
      const mm = (m ?? {}) as Record<string, unknown>;
      const t = str(mm.tag_name);
      const sel = str(mm.selector);
      if (t && sel !== null) matches.push({ tag_name: t, selector: sel, source: readSource(mm.source) });
    }
  }
  return {
    tag_name: tag,
    selector: str(r.selector) || null,
    source: readSource(r.source),
    computed_styles: styles,
    outer_html: str(r.outer_html),
    thumbnail_data_url: thumb && PNG_DATA_URL.test(thumb) ? thumb : null,
    matches,
  };
}

export const hasMapping = (s: UiSource | null): s is UiSource => !!s && s.fileName !== '' && s.lineNumber > 0;

export const siteKey = (s: UiSource): string => `${s.fileName}:${s.lineNumber}`;

/** The matches that name a place in the source, one per place: elements a loop renders share one. */
export function matchSites(pick: UiPick): (UiMatch & { source: UiSource })[] {
  const seen = new Set<string>();
  return pick.matches.filter((m): m is UiMatch & { source: UiSource } => {
    if (!hasMapping(m.source) || seen.has(siteKey(m.source))) return false;
    seen.add(siteKey(m.source));
    return true;
  });
}

export function parsePixels(value: string | null | undefined): number {
  if (!value) return 0;
  const m = /^-?(\d+(?:\.\d+)?|\.\d+)/.exec(value.trim());
  if (!m) return 0;
  const n = Number(m[1]);
  return Math.round(value.includes('rem') ? n * 16 : n);
}

export function parseFontWeight(value: string | null | undefined): number {
  const m = /^\d+/.exec(value ?? '');
  return m ? Number(m[0]) : 400;
}

export function parseColorHex(value: string | null | undefined): string {
  if (!value) return '#000000';
  const v = value.trim();
  if (/^#[0-9a-f]{6}$/i.test(v)) return v.toLowerCase();
  if (/^#[0-9a-f]{3}$/i.test(v)) return ('#' + [...v.slice(1)].map((c) => c + c).join('')).toLowerCase();
  const m = /^rgba?\(\s*(-?\d+)\s*,\s*(-?\d+)\s*,\s*(-?\d+)/i.exec(v);
  if (m) {
    const hex = (n: string) =>
      Math.min(255, Math.max(0, Number(n)))
        .toString(16)
        .padStart(2, '0');
    return '#' + hex(m[1]) + hex(m[2]) + hex(m[3]);
  }
  return '#000000';
}

/** The weight button to highlight: the nearest, and on a tie the lower one. */
export function nearestWeight(weight: number): number {
  let best: number = FONT_WEIGHTS[0];
  for (const w of FONT_WEIGHTS) if (Math.abs(w - weight) < Math.abs(best - weight)) best = w;
  return best;
}

export const clampPixels = (n: number, range: { min: number; max: number }): number =>
  Math.min(range.max, Math.max(range.min, n));

/** What a colour field accepts as typed: "#" and up to six hex digits, partial values included. */
export const isColorInput = (text: string): boolean => /^#[0-9a-f]{0,6}$/i.test(text.trim());

export function quickEditRequest(pending: ReadonlyMap<QuickEditKey, string>): string {
  const parts = [...pending].map(([k, v]) => `set ${quickEditLabel(k)} to ${v}`);
  return (
    parts.join('; ') +
    '. If the element uses Tailwind classes, prefer Tailwind utility classes; otherwise inline style works.'
  );
}

export function shortenPath(path: string): string {
  const parts = path.split('/');
  return parts.length > 3 ? '…/' + parts.slice(-2).join('/') : path;
}

export function buildUiScope(
  pick: UiPick,
  applyToAll: boolean,
  chosen: ReadonlySet<string>,
): Extract<ComposerScope, { kind: 'ui_element' }> | null {
  if (!hasMapping(pick.source)) return null;
  const scope: Extract<ComposerScope, { kind: 'ui_element' }> = {
    kind: 'ui_element',
    path: pick.source.fileName,
    line: pick.source.lineNumber,
    col: pick.source.columnNumber,
    selector: pick.selector || pick.tag_name,
    tagName: pick.tag_name,
    outerHtml: pick.outer_html ?? '',
  };
  const sites = matchSites(pick).filter((m) => chosen.has(siteKey(m.source)));
  if (applyToAll && sites.length >= 2) {
    scope.matches = sites.map((m): ComposerScopeMatch => ({
      path: m.source.fileName,
      line: m.source.lineNumber,
      col: m.source.columnNumber,
      selector: m.selector,
      tagName: m.tag_name,
    }));
  }
  return scope;
}
