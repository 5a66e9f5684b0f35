// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FONT_WAIT_MS, loadFirstScreenFonts } from './fonts';

type Load = (face: string) => Promise<FontFace[]>;
const fontSet = (load: Load) => ({ load: vi.fn(load) }) as unknown as FontFaceSet & { load: ReturnType<typeof vi.fn> };

async function settledWithin(p: Promise<void>, ms: number): Promise<boolean> {
  let done = false;
  void p.then(() => (done = true));
  await vi.advanceTimersByTimeAsync(ms);
  return done;
}

describe('loadFirstScreenFonts', () => {
  afterEach(() => vi.useRealTimers());

  it('asks for the text and the code face, and is ready as soon as both are in', async () => {
    vi.useFakeTimers();
    const gates: Array<() => void> = [];
    const fonts = fontSet(() => new Promise((resolve) => gates.push(() => resolve([]))));
    const ready = loadFirstScreenFonts(fonts);
    expect(fonts.load.mock.calls.map((c) => c[0])).toEqual(['13px "Inter Variable"', '13px "JetBrains Mono"']);
    gates[0]();
    expect(await settledWithin(ready, 1)).toBe(false);
    gates[1]();
    expect(await settledWithin(ready, 1)).toBe(true);
  });

  it.each([
    ['a face that never loads', () => new Promise<FontFace[]>(() => {}), FONT_WAIT_MS],
    ['a face that fails', () => Promise.reject(new Error('bad font')), 1],
  ])('does not hold the window back for %s', async (_, load, within) => {
    vi.useFakeTimers();
    const ready = loadFirstScreenFonts(fontSet(load as Load));
    if (within > 1) expect(await settledWithin(ready, within - 1)).toBe(false);
    expect(await settledWithin(ready, 1)).toBe(true);
  });

  it('is ready at once where the page has no font set', async () => {
    await expect(loadFirstScreenFonts(undefined)).resolves.toBeUndefined();
  });
});
