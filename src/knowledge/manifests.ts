// Package names from Python manifests: pyproject.toml (Poetry and PEP 621) and requirements.txt.

/** The PEP 621 list's text: up to the `]` that closes it, passing over brackets inside quoted strings. */
function listBody(text: string, open: number): string {
  let quote: string | null = null;
  for (let i = open + 1; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === ']') return text.slice(open + 1, i);
  }
  return text.slice(open + 1);
}

export function pyprojectPackages(text: string): string[] {
  const names = new Set<string>();
  const lines = text.split(/\r?\n/);
  const header = lines.findIndex((l) => l.trim() === '[tool.poetry.dependencies]');
  if (header >= 0) {
    for (let i = header + 1; i < lines.length && !lines[i].startsWith('['); i++) {
      const line = lines[i].trim();
      if (!line || line.startsWith('#') || line.startsWith('[')) continue;
      const m = /^([A-Za-z0-9_-]+)\s*=/.exec(line);
      if (m && m[1].toLowerCase() !== 'python') names.add(m[1].toLowerCase());
    }
  }
  const deps = /^dependencies\s*=\s*\[/m.exec(text);
  if (deps) {
    const body = listBody(text, deps.index + deps[0].length - 1);
    for (const s of body.matchAll(/"([^"]*)"/g)) {
      const m = /^[A-Za-z0-9_-]+/.exec(s[1]);
      if (m) names.add(m[0].toLowerCase());
    }
  }
  return [...names];
}

export function requirementsPackages(text: string): string[] {
  const names: string[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const at = raw.indexOf('#');
    const line = (at >= 0 ? raw.slice(0, at) : raw).trim();
    if (!line || line.startsWith('-')) continue;
    const m = /^[A-Za-z0-9_.-]+/.exec(line);
    if (m) names.push(m[0].toLowerCase());
  }
  return names;
}
