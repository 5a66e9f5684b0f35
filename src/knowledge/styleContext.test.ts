import { rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { knowledgeHost, type RealHost } from './testHost';

let host: RealHost;
let ctx: typeof import('./styleContext');
let overlay: typeof import('./styleOverlay');

beforeAll(async () => {
  host = (await knowledgeHost()).host;
  mkdirSync(join(host.root, '.velmar'));
  ctx = await import('./styleContext');
  overlay = await import('./styleOverlay');
}, 60_000);
afterAll(() => host.stop());

const BASELINE = JSON.stringify({
  workspaceRoot: '/w',
  language: 'rust',
  languageLabel: 'Rust',
  scannedAt: '2025-01-31T09:15:00.000Z',
  scanDurationMs: 1,
  filesSampled: 3,
  dimensions: {
    fileNaming: { value: 'snake_case', confidence: 1 },
    testFramework: { value: 'unknown', confidence: 0 },
    errorPattern: { value: 'anyhow', confidence: 0.6 },
    frameworkMarkers: { value: [], confidence: 0 },
  },
});
const B =
  '### Codebase Baseline (auto-learned)\nRust repo. Auto-detected from 3 sampled files. Use these patterns by default unless Team Standards or the user prompt overrides them.\n\n- File naming: snake_case\n- Error handling: anyhow';
const S =
  "### Team Standards\nThese are the team's house coding conventions, loaded from `.velmar/standards.md`.\nFollow them on every change you generate.\nThey override generic best practice but never override explicit user instructions in this turn.\n\n# Ours\n- tabs";
const O =
  "### Personal Style Overlay\nThis engineer's per-user taste preferences. Apply within Team Standards;\nnever use these to justify violating standards or codebase patterns.\n\n- Naming: short identifiers (e.g. u, req, ctx)";
const NOTE =
  'Note: When Codebase Baseline and Team Standards conflict on the same dimension, follow Team Standards — the team chose those conventions explicitly.';

describe('buildStyleContext from the real files, byte for byte', () => {
  it.each([
    [false, false, false, ''],
    [true, false, false, B],
    [false, true, false, S],
    [false, false, true, O],
    [true, true, false, `${B}\n\n${S}\n\n${NOTE}`],
    [true, false, true, `${B}\n\n${O}`],
    [false, true, true, `${S}\n\n${O}`],
    [true, true, true, `${B}\n\n${S}\n\n${O}\n\n${NOTE}`],
  ])('baseline %s, standards %s, overlay %s', async (b, s, o, expected) => {
    const at = (rel: string) => join(host.root, rel);
    rmSync(at('.velmar/baseline.json'), { force: true });
    rmSync(at('.velmar/standards.md'), { force: true });
    if (b) writeFileSync(at('.velmar/baseline.json'), BASELINE);
    if (s) writeFileSync(at('.velmar/standards.md'), '\n  # Ours\n- tabs\n\n');
    if (o) overlay.saveStyleOverlay({ ...overlay.DEFAULT_STYLE_OVERLAY, namingFlavor: 'short' });
    else overlay.clearStyleOverlay();
    expect(await ctx.buildStyleContext('implementer')).toBe(expected);
  });
});

describe('the stored overlay', () => {
  it.each([
    ['an array', '["short"]'],
    ['a number value', '{"namingFlavor":3}'],
    ['null', 'null'],
    ['a string', '"short"'],
  ])('%s is not used', (_, raw) => {
    localStorage.setItem(overlay.STYLE_OVERLAY_KEY, raw);
    expect(overlay.loadStyleOverlay()).toEqual(overlay.DEFAULT_STYLE_OVERLAY);
  });
});
