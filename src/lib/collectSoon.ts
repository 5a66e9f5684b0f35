/**
 * Tells the web engine that a large graph of objects was just dropped, so that its collector runs
 * within seconds instead of when the page next allocates enough (minutes, on an idle page).
 *
 * Pages get no collection hint of their own; tearing down a frame whose window has a script
 * wrapper is what the engine itself treats as "much garbage now", so a blank frame is made, its
 * window touched and the frame removed. Costs about a millisecond; meant for rare moments such as
 * closing a file of several megabytes.
 */
export function collectSoon(doc: Document = document): void {
  const parent = doc.body ?? doc.documentElement;
  if (!parent) return;
  const frame = doc.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.style.display = 'none';
  parent.appendChild(frame);
  // The wrapper exists once the window is reached from script; its teardown is the hint.
  void frame.contentWindow;
  frame.remove();
}
