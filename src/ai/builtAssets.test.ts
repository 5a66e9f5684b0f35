// @vitest-environment node
// The built UI is readable by anyone who has it, so no provider key may ever be baked in.
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const KEY_PATTERN = /(?<![A-Za-z0-9])sk-(?:ant-)?[A-Za-z0-9_-]{16,}/g;

function findKeyPatterns(text: string): string[] {
  return text.match(KEY_PATTERN) ?? [];
}

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

describe('key patterns', () => {
  it.each([
    ['const k = "sk-ant-api03-AbCdEf0123456789xyz"', ['sk-ant-api03-AbCdEf0123456789xyz']],
    ['Bearer sk-proj-0123456789abcdefABCD', ['sk-proj-0123456789abcdefABCD']],
    ['{apiKey:"sk-0123456789abcdef0123"}', ['sk-0123456789abcdef0123']],
    ['task-manager-disk-usage-1234567890123456', []],
    ['placeholder: "sk-ant-…"', []],
    ['sk-short', []],
  ])('%s', (text, found) => {
    expect(findKeyPatterns(text)).toEqual(found);
  });
});

describe('built assets', () => {
  const dist = join(__dirname, '../../dist');
  it('contain no provider key (run `npm run build` first)', () => {
    expect(existsSync(join(dist, 'index.html')), 'dist/ is missing: run npm run build').toBe(true);
    const leaks = files(dist)
      .filter((f) => /\.(js|mjs|html|css|json|map|txt)$/.test(f))
      .flatMap((f) => findKeyPatterns(readFileSync(f, 'utf8')).map((k) => `${f}: ${k.slice(0, 10)}…`));
    expect(leaks).toEqual([]);
  });
});
