/**
 * Other work for a test to watch: a task that comes back at every turn of the event loop. `count`
 * says how many turns ran so far; a step that holds the page runs none between its parts.
 */
export function loopTurns(): { count(): number; stop(): void } {
  let turns = 0;
  let running = true;
  const turn = () => {
    turns++;
    if (running) setTimeout(turn, 0);
  };
  setTimeout(turn, 0);
  return {
    count: () => turns,
    stop: () => {
      running = false;
    },
  };
}
