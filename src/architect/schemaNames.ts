// Name conversions shared by the schema generators, and the encoders that keep any name from
// leaving the place it is written into.

const SEPARATOR_RUN = /[_\-\s]+([^_\-\s])/gu;

export function toPascalCase(name: string): string {
  const joined = name.replace(SEPARATOR_RUN, (_, c: string) => c.toUpperCase());
  return joined.charAt(0).toUpperCase() + joined.slice(1);
}

export function toCamelCase(name: string): string {
  const pascal = toPascalCase(name);
  return pascal.charAt(0).toLowerCase() + pascal.slice(1);
}

export function toSnakeCase(name: string): string {
  return name
    .replace(/([a-z0-9])([A-Z])/g, '$1_$2')
    .replace(/[-\s]+/g, '_')
    .toLowerCase();
}

/** A Postgres quoted identifier; an embedded quote is doubled, so the name cannot end it early. */
export function quoteIdent(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

/** A single-quoted TypeScript string literal of any text. */
export function tsString(text: string): string {
  const body = JSON.stringify(text).slice(1, -1).replace(/\\"/g, '"').replace(/'/g, "\\'");
  return `'${body}'`;
}

const RESERVED = new Set(
  (
    'break case catch class const continue debugger default delete do else enum export extends false finally for ' +
    'function if import in instanceof new null return super switch this throw true try typeof var void while with ' +
    'implements interface let package private protected public static yield await any boolean number string symbol ' +
    'never unknown object undefined type'
  ).split(' '),
);

const IDENT = /^[\p{ID_Start}$_][\p{ID_Continue}$\u200C\u200D]*$/u;

export const isTsIdentifier = (name: string) => IDENT.test(name);

/** A name usable as a binding (`const`, `interface`): unchanged when it already is one. */
export function tsBinding(name: string): string {
  if (isTsIdentifier(name) && !RESERVED.has(name)) return name;
  let out = [...name].filter((ch) => /[\p{ID_Continue}$]/u.test(ch)).join('');
  if (!out || !/^[\p{ID_Start}$_]/u.test(out)) out = `_${out}`;
  return RESERVED.has(out) ? `${out}_` : out;
}

/** A property key: quoted when it is not an identifier. */
export const tsKey = (name: string) => (isTsIdentifier(name) ? name : tsString(name));

/** A property access on `object`. */
export const tsMember = (object: string, key: string) =>
  isTsIdentifier(key) ? `${object}.${key}` : `${object}[${tsString(key)}]`;

/** A Prisma name: letters, digits and underscores after a leading letter; unchanged when valid. */
export function prismaIdent(name: string, lead: string): string {
  const out = name.replace(/[^A-Za-z0-9_]/g, '');
  return /^[A-Za-z]/.test(out) ? out : `${lead}${out}`;
}

/** Hands out names unique within one scope: a taken name gets the first free number from 2. */
export class NameScope {
  private readonly taken = new Set<string>();

  constructor(reserved: Iterable<string> = []) {
    for (const name of reserved) this.taken.add(name);
  }

  has(name: string): boolean {
    return this.taken.has(name);
  }

  claim(name: string): string {
    return this.claimWith((suffix) => [`${name}${suffix}`])[0];
  }

  /** Claims names that must share one suffix (a key and its relation field). */
  claimWith(make: (suffix: string) => string[]): string[] {
    for (let n = 1; ; n++) {
      const names = make(n === 1 ? '' : String(n));
      if (names.every((x) => !this.taken.has(x)) && new Set(names).size === names.length) {
        names.forEach((x) => this.taken.add(x));
        return names;
      }
    }
  }
}
