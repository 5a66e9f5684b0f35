/**
 * Tells the web engine that a large graph of objects was just dropped, so that its collector runs
 * within seconds instead of when the page next allocates enough (minutes, on an idle page).
 *
 * Pages get no collection hint of their own; tearing down a frame whose window has a script
 * wrapper is what the engine itself treats as "much garbage now", so a blank frame is made, its
 * window touched and the frame removed. Each teardown counts as a tenth of the heap dropped, and
 * the collection comes sooner the more has been dropped: after closing a 5 MB file, one teardown
 * often left the collection for later than half a minute, four mostly brought it within ten
 * seconds. Costs a few milliseconds; meant for rare moments such as closing a file of several
 * megabytes.
 */
export const TEARDOWNS = 4;

export function collectSoon(doc: Document = document): void {
  const parent = doc.body ?? doc.documentElement;
  if (!parent) return;
  for (let i = 0; i < TEARDOWNS; i++) {
    const frame = doc.createElement('iframe');
    frame.setAttribute('aria-hidden', 'true');
    frame.tabIndex = -1;
    frame.style.display = 'none';
    parent.appendChild(frame);
    // The wrapper exists once the window is reached from script; its teardown is the hint.
    void frame.contentWindow;
    frame.remove();
  }
}
