// @vitest-environment node
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import config from '../tailwind.config';

const css = readFileSync(resolve(__dirname, 'index.css'), 'utf8');

function block(selector: string): Record<string, string> {
  const body = css.match(new RegExp(`\\n\\s*${selector.replace('.', '\\.')} \\{([^}]*)\\}`))?.[1] ?? '';
  return Object.fromEntries([...body.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

describe('palette', () => {
  const colors = config.theme.extend.colors as Record<string, string>;
  const light = block(':root');
  const dark = block(':root.dark');

  it('defines every utility token for both themes as bare channels', () => {
    expect(Object.keys(light).sort()).toEqual(Object.keys(colors).sort());
    expect(Object.keys(dark).sort()).toEqual(Object.keys(colors).sort());
    for (const v of [...Object.values(light), ...Object.values(dark)]) expect(v).toMatch(/^\d{1,3} \d{1,3} \d{1,3}$/);
  });

  it('maps each token to an alpha-capable colour', () => {
    for (const [token, value] of Object.entries(colors)) expect(value).toBe(`rgb(var(--${token}) / <alpha-value>)`);
  });

  it('paints the first frame with the dark main background', () => {
    const shell = readFileSync(resolve(__dirname, '../index.html'), 'utf8');
    expect(dark['bg-1']).toBe('50 50 50');
    expect(shell).toContain('background-color: rgb(50 50 50)');
    expect(shell).toContain("<script>\n      document.documentElement.classList.add('dark')\n    </script>");
  });
});
