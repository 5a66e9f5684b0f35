// The messages between the page and the search worker, and the worker's side of them.
import { findMatches, replaceMatches, type Match, type Matcher, type Rewrite } from './matcher';

export type MatchRequest =
  | { id: number; op: 'find'; text: string; matcher: Matcher }
  | { id: number; op: 'replace'; text: string; matcher: Matcher; replacement: string; literal: boolean };

export type MatchResponse =
  { id: number; matches: Match[] } | { id: number; rewrite: Rewrite } | { id: number; error: string };

export function handleMatchRequest(req: MatchRequest): MatchResponse {
  try {
    if (req.op === 'find') return { id: req.id, matches: findMatches(req.text, req.matcher) };
    return { id: req.id, rewrite: replaceMatches(req.text, req.matcher, req.replacement, req.literal) };
  } catch (e) {
    return { id: req.id, error: e instanceof Error ? e.message : String(e) };
  }
}
