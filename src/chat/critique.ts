// Whether a reviewer's rejection repeats the previous one in substance: another round would only
// grind on a disagreement that needs a person.
export const CRITIQUE_STOP_WORDS: ReadonlySet<string> = new Set(
  (
    'the a an is are was were be been being have has had do does did will would could should may might can ' +
    'this that these those and or but if then else when where why how what which who whom to of in on at by ' +
    'for with from as so than too also use using used make made one two three patch code file function method class import'
  ).split(' '),
);

export interface CritiqueFingerprint {
  tokens: Set<string>;
  citedPaths: Set<string>;
  verdict: unknown;
}

const CITED_PATH = /[A-Za-z0-9_/.-]+\/[A-Za-z0-9_/.-]+\.[A-Za-z0-9_]+/g;
const MIN_WORD = 4;
export const REPEAT_THRESHOLD = 0.6;

export function critiqueFingerprint(
  verdict: unknown,
  comments: string,
  suggestedChanges?: string,
): CritiqueFingerprint {
  const text = `${comments ?? ''} ${suggestedChanges ?? ''}`.toLowerCase();
  const citedPaths = new Set(text.match(CITED_PATH) ?? []);
  const tokens = new Set(
    text
      .replace(/[^a-z0-9]+/g, ' ')
      .split(/\s+/)
      .filter((w) => w.length >= MIN_WORD && !CRITIQUE_STOP_WORDS.has(w)),
  );
  return { tokens, citedPaths, verdict };
}

export function jaccardIndex<T>(a: ReadonlySet<T>, b: ReadonlySet<T>): number {
  if (a.size === 0 && b.size === 0) return 1;
  let shared = 0;
  for (const x of a) if (b.has(x)) shared++;
  return shared / (a.size + b.size - shared);
}

export function isRepeatedCritique(
  previous: CritiqueFingerprint,
  current: CritiqueFingerprint,
  threshold = REPEAT_THRESHOLD,
): boolean {
  return (
    jaccardIndex(previous.tokens, current.tokens) >= threshold &&
    jaccardIndex(previous.citedPaths, current.citedPaths) >= threshold
  );
}
