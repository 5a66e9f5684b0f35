import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';
import {
  DEFAULT_STYLE_OVERLAY,
  STYLE_OVERLAY_KEY,
  loadStyleOverlay,
  renderStyleOverlay,
  saveStyleOverlay,
} from './styleOverlay';
import { STYLE_CONFLICT_NOTE, buildStyleContext } from './styleContext';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
  localStorage.clear();
});

async function withHost(files: Record<string, string> = {}) {
  host = await startRealHost({ files });
  vi.resetModules();
  return { host, ...(await import('./memoryFile')), ...(await import('./useMemoryStore')) };
}

const DAY = new Date(Date.UTC(2026, 2, 4, 23, 30));

describe('project memory through the real host', () => {
  it('appends a trimmed, dated fact to the template when the file is missing', async () => {
    const { host, memoryFile, MEMORY_TEMPLATE } = await withHost();
    const text = await memoryFile.append('  use pnpm  ', DAY);
    expect(text).toBe(`${MEMORY_TEMPLATE.trimEnd()}\n\n- (2026-03-04) use pnpm\n`);
    expect(readFileSync(join(host.root, '.velmar/MEMORY.md'), 'utf8')).toBe(text);
  });

  it.each([
    ['no final line break', '# Mine\n- a', '# Mine\n- a\n\n- (2026-03-04) b\n'],
    ['trailing blank lines', '# Mine\n- a\n\n\n', '# Mine\n- a\n\n- (2026-03-04) b\n'],
    ['only blanks: the template', '  \n', null],
  ])('appends after a file with %s', async (_, before, after) => {
    const { host, memoryFile, MEMORY_TEMPLATE } = await withHost({ '.velmar/MEMORY.md': before });
    const text = await memoryFile.append('b', DAY);
    expect(text).toBe(after ?? `${MEMORY_TEMPLATE.trimEnd()}\n\n- (2026-03-04) b\n`);
    expect(readFileSync(join(host.root, '.velmar/MEMORY.md'), 'utf8')).toBe(text);
  });

  it('never replaces a memory file that exists but cannot be read', async () => {
    const { host, memoryFile } = await withHost();
    mkdirSync(join(host.root, '.velmar/MEMORY.md'), { recursive: true });
    await expect(memoryFile.append('x', DAY)).rejects.toBeTruthy();
    expect(await memoryFile.load()).toBe('');
  });

  it('a Latin-1 memory file fails the append and stays byte-identical', async () => {
    const { host, useMemoryStore } = await withHost();
    const bytes = Buffer.from('# Notizen\n- caf\xe9\n', 'latin1');
    mkdirSync(join(host.root, '.velmar'), { recursive: true });
    writeFileSync(join(host.root, '.velmar/MEMORY.md'), bytes);
    await expect(useMemoryStore.getState().append('x')).rejects.toBeTruthy();
    expect(readFileSync(join(host.root, '.velmar/MEMORY.md'))).toEqual(bytes);
  });

  it('the store loads, edits only in memory until saved, appends in order and resets', async () => {
    const { host, useMemoryStore } = await withHost({ '.velmar/MEMORY.md': '# M\n' });
    const s = useMemoryStore.getState();
    await s.load();
    expect(useMemoryStore.getState().text).toBe('# M\n');
    s.setText('# Edited\n');
    expect(readFileSync(join(host.root, '.velmar/MEMORY.md'), 'utf8')).toBe('# M\n');
    await useMemoryStore.getState().save();
    expect(readFileSync(join(host.root, '.velmar/MEMORY.md'), 'utf8')).toBe('# Edited\n');
    await Promise.all([s.append('first'), s.append('second')]);
    const text = useMemoryStore.getState().text;
    expect(text).toMatch(/^# Edited\n\n- \(\d{4}-\d\d-\d\d\) first\n\n- \(\d{4}-\d\d-\d\d\) second\n$/);
    expect(readFileSync(join(host.root, '.velmar/MEMORY.md'), 'utf8')).toBe(text);
    s.reset();
    expect(useMemoryStore.getState().text).toBe('');
  });

  it('saving creates the .velmar folder; without a workspace saving rejects with the host text', async () => {
    const { host: first, useMemoryStore } = await withHost();
    useMemoryStore.getState().setText('fact\n');
    await useMemoryStore.getState().save();
    expect(readFileSync(join(first.root, '.velmar/MEMORY.md'), 'utf8')).toBe('fact\n');
    await first.stop();
    host = await startRealHost({ openWorkspace: false });
    vi.resetModules();
    const fresh = await import('./useMemoryStore');
    await fresh.useMemoryStore.getState().load();
    expect(fresh.useMemoryStore.getState().text).toBe('');
    await expect(fresh.useMemoryStore.getState().append('x')).rejects.toMatch(/no workspace/i);
  });
});

describe('personal style overlay', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['nothing stored', null, DEFAULT_STYLE_OVERLAY],
    ['one stored key', '{"namingFlavor":"short"}', { ...DEFAULT_STYLE_OVERLAY, namingFlavor: 'short' }],
    ['broken JSON', '{nope', DEFAULT_STYLE_OVERLAY],
  ])('loads %s', (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(STYLE_OVERLAY_KEY, stored);
    expect(loadStyleOverlay()).toEqual(expected);
  });

  it.each([
    ['all normal', {}, ''],
    [
      'exhaustive tests',
      { testDepth: 'exhaustive' },
      "### Personal Style Overlay\nThis engineer's per-user taste preferences. Apply within Team Standards;\nnever use these to justify violating standards or codebase patterns.\n\n- Tests: exhaustive — happy path + every error path + boundary conditions",
    ],
    [
      'first options in dimension order',
      { pushBackTolerance: 'low', commentDensity: 'terse', patchPreference: 'full-file' },
      "### Personal Style Overlay\nThis engineer's per-user taste preferences. Apply within Team Standards;\nnever use these to justify violating standards or codebase patterns.\n\n- Comments: terse — only add comments for non-obvious code\n- Patches: full-rewrite OK — restructure files freely when it improves clarity\n- Push-back: low — mostly follow the user prompt, flag only critical issues",
    ],
  ])('renders %s', (_, partial, expected) => {
    expect(renderStyleOverlay({ ...DEFAULT_STYLE_OVERLAY, ...partial })).toBe(expected);
  });

  it('saves the whole overlay as JSON', () => {
    saveStyleOverlay({ ...DEFAULT_STYLE_OVERLAY, namingFlavor: 'descriptive' });
    expect(JSON.parse(localStorage.getItem(STYLE_OVERLAY_KEY) ?? '')).toEqual({
      ...DEFAULT_STYLE_OVERLAY,
      namingFlavor: 'descriptive',
    });
  });
});

describe('buildStyleContext', () => {
  beforeEach(() => localStorage.clear());
  const layers = (baseline: string, standards: string) => ({
    baseline: async () => baseline,
    standards: async () => standards,
  });
  const overlayText = () => renderStyleOverlay(loadStyleOverlay());

  it.each([
    ['nothing', '', '', false, ''],
    ['baseline and standards: the note at the end', 'B', 'S', false, `B\n\nS\n\n${STYLE_CONFLICT_NOTE}`],
    ['all three: the note after the overlay', 'B', 'S', true, `B\n\nS\n\nOVERLAY\n\n${STYLE_CONFLICT_NOTE}`],
    ['no baseline: no note', '', 'S', true, 'S\n\nOVERLAY'],
    ['the overlay alone', '', '', true, 'OVERLAY'],
  ])('%s', async (_, baseline, standards, overlay, expected) => {
    if (overlay) localStorage.setItem(STYLE_OVERLAY_KEY, '{"testDepth":"happy-path"}');
    const text = await buildStyleContext('planner', layers(baseline, standards));
    expect(text).toBe(expected.replace('OVERLAY', overlayText()));
  });

  it('leaves out a layer that fails and logs the size', async () => {
    const info = vi.spyOn(console, 'log').mockImplementation(() => {});
    const text = await buildStyleContext('qa', {
      baseline: () => Promise.reject(new Error('EACCES')),
      standards: async () => 'x'.repeat(401),
    });
    expect(text).toBe('x'.repeat(401));
    expect(info).toHaveBeenCalledWith(
      expect.stringMatching(/^\[info\] style-context: agent=qa chars=401 approxTokens=101 latencyMs=\d+$/),
    );
  });
});
