// The entry imports this module before any other, so the first screen's faces load while the rest
// of the code is evaluated. A layout made before they are in falls back through the rest of each
// stack, and every family the machine lacks there (SF Mono, Menlo, Segoe UI on Linux, say) is a
// font-configuration search: a tenth of a second on the first layout, which the swap to the real
// face then redoes.
const FIRST_SCREEN_FACES = ['13px "Inter Variable"', '13px "JetBrains Mono"'];

/** The longest the first render waits: a face that is slow or broken never holds the window back. */
export const FONT_WAIT_MS = 300;

export function loadFirstScreenFonts(fonts: FontFaceSet | undefined, waitMs = FONT_WAIT_MS): Promise<void> {
  if (!fonts) return Promise.resolve();
  const loads = FIRST_SCREEN_FACES.map((face) => fonts.load(face).catch(() => []));
  return Promise.race([Promise.all(loads), new Promise((resolve) => setTimeout(resolve, waitMs))]).then(
    () => undefined,
  );
}

export const fontsReady = loadFirstScreenFonts(typeof document === 'undefined' ? undefined : document.fonts);
