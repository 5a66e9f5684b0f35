// Runs under way, by the story record they play, with how many steps have answered. The chat plays
// a story and puts the same record on its acceptance card; the card reads this to show that run
// rather than offer a second one beside it.
import { create } from 'zustand';

interface ActiveRunsState {
  done: ReadonlyMap<object, number>;
}

export const useActiveUatRuns = create<ActiveRunsState>(() => ({ done: new Map() }));

export function markUatRun(story: object, done: number | null): void {
  const next = new Map(useActiveUatRuns.getState().done);
  if (done === null) next.delete(story);
  else next.set(story, done);
  useActiveUatRuns.setState({ done: next });
}
