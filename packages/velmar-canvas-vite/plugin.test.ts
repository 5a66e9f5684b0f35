// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { INSPECTOR_BODY as IDE_BODY } from '../../src/inspector/inspector-body';
import { INSPECTOR_PROTOCOL as IDE_PROTOCOL } from '../../src/inspector/inspectorSource';
import { COPY_PATH, generatedCopy } from './build.mjs';
import velmarCanvas, { INSPECTOR_BODY, INSPECTOR_PROTOCOL } from './index.js';
import { isProjectJsx, stampJsx } from './stamp.js';

describe("the plugin's copy of the inspector script", () => {
  it("is the IDE's script, byte for byte, under the same protocol marker", () => {
    expect(INSPECTOR_BODY).toBe(IDE_BODY);
    expect(INSPECTOR_PROTOCOL).toBe(IDE_PROTOCOL);
    expect(IDE_PROTOCOL).toBe('VELMAR_INSPECTOR_V4');
    const firstComment = (body: string) => body.slice(0, body.indexOf('*/'));
    expect(firstComment(INSPECTOR_BODY)).toContain(INSPECTOR_PROTOCOL);
  });

  it('is what the generator writes today (regenerate with node packages/velmar-canvas-vite/build.mjs)', async () => {
    expect(readFileSync(COPY_PATH, 'utf8')).toBe(await generatedCopy());
  });

  it('generator refuses a source without a marker', async () => {
    await expect(generatedCopy('export const INSPECTOR_BODY = `/* no marker */`;')).rejects.toThrow(/protocol marker/);
  });

  it('cannot end its script element early', () => {
    expect(INSPECTOR_BODY.toLowerCase()).not.toContain('</script');
    expect(INSPECTOR_BODY).not.toContain('<!--');
  });
});

describe('the plugin', () => {
  const [inject, source] = velmarCanvas() as Array<Record<string, any>>;

  it('acts on the dev server only', () => {
    expect([inject.apply, source.apply]).toEqual(['serve', 'serve']);
    expect(source.enforce).toBe('pre');
  });

  it('puts the body, unchanged, first into the head of every page', () => {
    expect(inject.transformIndexHtml('<html><head></head><body></body></html>')).toEqual([
      { tag: 'script', children: IDE_BODY, injectTo: 'head-prepend' },
    ]);
  });

  it('marks only project JSX modules', () => {
    const code = 'export const A = () => <div />;\n';
    expect(source.transform(code, '/p/node_modules/x/A.jsx')).toBeNull();
    expect(source.transform(code, '/p/src/A.ts')).toBeNull();
    expect(source.transform(code, '/p/src/A.tsx')?.code).toContain('data-velmar-src={"/p/src/A.tsx:1:24"}');
  });
});

describe('isProjectJsx', () => {
  it.each([
    ['/p/src/App.tsx', true],
    ['/p/src/App.jsx', true],
    ['/p/src/App.tsx?v=12ab', true],
    ['/p/src/App.ts', false],
    ['/p/src/App.js', false],
    ['/p/node_modules/lib/Button.jsx', false],
    ['/p/packages/ui/node_modules/lib/Button.tsx', false],
    ['\0virtual:thing.tsx', false],
    ['/p/src/my_node_modules_notes/A.tsx', true],
    ['', false],
  ])('%s -> %s', (id, expected) => {
    expect(isProjectJsx(id)).toBe(expected);
  });
});

describe('stampJsx', () => {
  const stamp = (where: string) => `data-velmar-src={${JSON.stringify(where)}}`;

  it.each([
    [
      'a lower-case element',
      '/p/A.tsx',
      'const a = <div className="x">hi</div>;',
      `const a = <div ${stamp('/p/A.tsx:1:11')} className="x">hi</div>;`,
    ],
    [
      'a self-closing element',
      '/p/A.jsx',
      'const a = <img src="a.png" />;',
      `const a = <img ${stamp('/p/A.jsx:1:11')} src="a.png" />;`,
    ],
    [
      'nested elements on their own lines',
      '/p/A.tsx',
      'const a = (\n  <main>\n    <p>t</p>\n  </main>\n);',
      `const a = (\n  <main ${stamp('/p/A.tsx:2:3')}>\n    <p ${stamp('/p/A.tsx:3:5')}>t</p>\n  </main>\n);`,
    ],
    [
      'a component and its child',
      '/p/A.tsx',
      'const a = <Card><b>x</b></Card>;',
      `const a = <Card><b ${stamp('/p/A.tsx:1:17')}>x</b></Card>;`,
    ],
    [
      'elements inside an expression',
      '/p/A.tsx',
      'const a = <ul>{xs.map((x) => <li key={x}>{x}</li>)}</ul>;',
      `const a = <ul ${stamp('/p/A.tsx:1:11')}>{xs.map((x) => <li ${stamp('/p/A.tsx:1:30')} key={x}>{x}</li>)}</ul>;`,
    ],
    [
      'TypeScript around the JSX',
      '/p/A.tsx',
      'const f = <T,>(x: T): JSX.Element => <span>{String(x)}</span>;',
      `const f = <T,>(x: T): JSX.Element => <span ${stamp('/p/A.tsx:1:38')}>{String(x)}</span>;`,
    ],
    [
      'a path with quotes and a query',
      '/p/we"ird/A.tsx?t=1',
      'const a = <i />;',
      `const a = <i ${stamp('/p/we"ird/A.tsx:1:11')} />;`,
    ],
  ])('stamps %s', (_what, id, code, expected) => {
    const out = stampJsx(code, id);
    expect(out?.code).toBe(expected);
    expect(out?.map.sources).toEqual([id.split('?')[0]]);
    expect(out?.map.sourcesContent).toEqual([code]);
  });

  it.each([
    ['only components', '/p/A.tsx', 'const a = <Card><Icon.Star /></Card>;'],
    ['a fragment', '/p/A.tsx', 'const a = <></>;'],
    ['a namespaced tag', '/p/A.jsx', 'const a = <svg:rect />;'],
    ['an element stamped already', '/p/A.tsx', 'const a = <div data-velmar-src="/x:1:1" />;'],
    ['no JSX', '/p/A.tsx', 'export const n: number = 1;'],
    ['code that does not parse', '/p/A.tsx', 'const a = <div>;'],
    ['TypeScript in a .jsx file', '/p/A.jsx', 'const a = (x: number) => <div />;'],
  ])('leaves %s alone', (_what, id, code) => {
    expect(stampJsx(code, id)).toBeNull();
  });
});
