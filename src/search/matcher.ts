// The one matcher that search, replace and rename share, so a replace rewrites exactly the
// occurrences that the search showed.

export interface MatchOptions {
  caseSensitive?: boolean;
  wholeWord?: boolean;
  regex?: boolean;
  /** Whole word where "$" counts as part of a word too (identifiers such as `$store`). */
  identifier?: boolean;
}

export type Matcher =
  | { kind: 'literal'; needle: string; caseSensitive: boolean; length: number }
  | { kind: 'regex'; source: string; flags: string };

export type MatcherResult = { ok: true; matcher: Matcher } | { ok: false; error: string };

export interface Match {
  index: number;
  length: number;
  /** Numbered capture groups; undefined for a group that took no part. */
  groups: readonly (string | undefined)[];
}

const SPECIAL = /[.*+?^${}()|[\]\\]/g;

export function escapeRegex(text: string): string {
  return text.replace(SPECIAL, '\\$&');
}

export function buildMatcher(query: string, options: MatchOptions = {}): MatcherResult {
  const q = query.trim();
  const caseSensitive = !!options.caseSensitive;
  if (!options.regex && !options.wholeWord && !options.identifier) {
    return { ok: true, matcher: { kind: 'literal', needle: q, caseSensitive, length: q.length } };
  }
  let source = options.regex ? q : escapeRegex(q);
  if (options.identifier) source = `(?<![\\w$])(?:${source})(?![\\w$])`;
  else if (options.wholeWord) source = `\\b${source}\\b`;
  const flags = caseSensitive ? 'g' : 'gi';
  try {
    new RegExp(source, flags);
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : 'invalid regex';
    return { ok: false, error: message };
  }
  return { ok: true, matcher: { kind: 'regex', source, flags } };
}

/** Whether matching can run for an unbounded time: only a user's own pattern can. */
export function mayBacktrack(matcher: Matcher, options: MatchOptions): boolean {
  return matcher.kind === 'regex' && !!options.regex;
}

/**
 * Every match in `text`. A case-insensitive literal is matched on the original text through an
 * escaped pattern: lower-casing the text could change its length ("İ" becomes two code units)
 * and shift every later offset. The pattern folds case by Unicode's simple case folding ("u"),
 * so that "ẞ" matches "ß", the Kelvin sign "k" and letters beyond the BMP their other case, which
 * the legacy folding of "i" alone leaves apart. Zero-length matches are skipped one code unit
 * further on.
 */
export function findMatches(text: string, matcher: Matcher): Match[] {
  const out: Match[] = [];
  if (matcher.kind === 'literal') {
    if (!matcher.needle) return out;
    if (matcher.caseSensitive) {
      for (let at = text.indexOf(matcher.needle); at !== -1; at = text.indexOf(matcher.needle, at + matcher.length)) {
        out.push({ index: at, length: matcher.length, groups: NO_GROUPS });
      }
      return out;
    }
    const re = caseInsensitiveLiteral(matcher.needle);
    if (re.unicode) return findRegex(text, re, out, false);
    // Without "u" every pattern character matches one code unit, so a match is as long as the
    // needle and test() can find it without building a result array per match.
    const length = matcher.length;
    re.lastIndex = 0;
    while (re.test(text)) out.push({ index: re.lastIndex - length, length, groups: NO_GROUPS });
    return out;
  }
  return findRegex(text, new RegExp(matcher.source, matcher.flags), out, true);
}

// Shared by every match without groups: a search with a hundred thousand hits made as many arrays.
const NO_GROUPS: readonly (string | undefined)[] = Object.freeze([]);

const ASCII = /^[\0-\x7F]*$/;

/**
 * The pattern of a case-insensitive literal. Unicode's simple case folding joins only the Kelvin
 * sign and the long s to ASCII letters, so an ASCII needle with those two spelled out in a class
 * matches under the legacy "i" flag exactly what "iu" matches; the page's engine runs "iu" about
 * ten times slower, which a search with a hundred thousand hits felt.
 */
function caseInsensitiveLiteral(needle: string): RegExp {
  if (!ASCII.test(needle)) return new RegExp(escapeRegex(needle), 'giu');
  const source = escapeRegex(needle).replace(/[ks]/gi, (c) => (c === 'k' || c === 'K' ? '[k\u212A]' : '[s\u017F]'));
  return new RegExp(source, 'gi');
}

function findRegex(text: string, re: RegExp, out: Match[], withGroups: boolean): Match[] {
  re.lastIndex = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0].length === 0) {
      re.lastIndex = m.index + 1;
      continue;
    }
    out.push({ index: m.index, length: m[0].length, groups: withGroups ? m.slice(1) : NO_GROUPS });
  }
  return out;
}

/** The "$" substitutions of a regular-expression replacement, read left to right. */
export function expandReplacement(
  replacement: string,
  match: string,
  groups: readonly (string | undefined)[],
  offset: number,
  text: string,
): string {
  let out = '';
  const n = groups.length;
  const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9';
  for (let i = 0; i < replacement.length; i++) {
    const c = replacement[i];
    if (c !== '$') {
      out += c;
      continue;
    }
    const next = replacement[i + 1];
    if (next === undefined) {
      out += '$';
    } else if (next === '$') {
      out += '$';
      i++;
    } else if (next === '&') {
      out += match;
      i++;
    } else if (next === '`') {
      out += text.slice(0, offset);
      i++;
    } else if (next === "'") {
      out += text.slice(offset + match.length);
      i++;
    } else if (isDigit(next)) {
      const two = isDigit(replacement[i + 2]) ? Number(next + replacement[i + 2]) : NaN;
      const one = Number(next);
      if (two >= 1 && two <= n) {
        out += groups[two - 1] ?? '';
        i += 2;
      } else if (one >= 1 && one <= n) {
        out += groups[one - 1] ?? '';
        i++;
      } else {
        out += '$' + next;
        i++;
      }
    } else {
      out += '$';
    }
  }
  return out;
}

export interface Rewrite {
  text: string;
  count: number;
}

/**
 * `text` with every match replaced. A literal matcher, or `literal` set, inserts the replacement
 * as it is; a regular expression expands its "$" sequences per match.
 */
export function replaceMatches(text: string, matcher: Matcher, replacement: string, literal = false): Rewrite {
  const matches = findMatches(text, matcher);
  if (matches.length === 0) return { text, count: 0 };
  const expand = matcher.kind === 'regex' && !literal;
  let out = '';
  let last = 0;
  for (const m of matches) {
    out += text.slice(last, m.index);
    const found = text.slice(m.index, m.index + m.length);
    out += expand ? expandReplacement(replacement, found, m.groups, m.index, text) : replacement;
    last = m.index + m.length;
  }
  return { text: out + text.slice(last), count: matches.length };
}
