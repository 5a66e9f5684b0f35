// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  PIXEL_RANGES,
  buildUiScope,
  clampPixels,
  isColorInput,
  matchSites,
  nearestWeight,
  parseColorHex,
  parseFontWeight,
  parsePixels,
  quickEditRequest,
  readPick,
  shortenPath,
  type QuickEditKey,
  type UiPick,
} from './uiEditorModel';

describe('parsePixels', () => {
  it.each<[string | null | undefined, number]>([
    [undefined, 0],
    [null, 0],
    ['', 0],
    ['16px', 16],
    ['  12.6px ', 13],
    ['0.5rem', 8],
    ['1.25rem', 20],
    ['-4px', 4],
    ['8px 16px', 8],
    ['.5px', 1],
    ['auto', 0],
    ['normal', 0],
  ])('%j -> %d', (v, n) => {
    expect(parsePixels(v)).toBe(n);
  });
});

describe('parseColorHex', () => {
  it.each<[string | null | undefined, string]>([
    [undefined, '#000000'],
    ['', '#000000'],
    ['#ABCDEF', '#abcdef'],
    ['#ABC', '#aabbcc'],
    ['rgb(255, 0, 16)', '#ff0010'],
    ['rgba(0, 0, 0, 0)', '#000000'],
    ['rgb(300, -5, 128)', '#ff0080'],
    ['rgba(18,52,86,0.5)', '#123456'],
    ['red', '#000000'],
    ['#abcd', '#000000'],
    ['hsl(0, 100%, 50%)', '#000000'],
  ])('%j -> %s', (v, hex) => {
    expect(parseColorHex(v)).toBe(hex);
  });
});

describe('font weight', () => {
  it.each<[string | undefined, number]>([
    ['400', 400],
    ['700', 700],
    ['550', 550],
    ['bold', 400],
    [undefined, 400],
    ['', 400],
  ])('reads %j as %d', (v, n) => {
    expect(parseFontWeight(v)).toBe(n);
  });
  it.each([
    [550, 500],
    [650, 600],
    [449, 400],
    [451, 500],
    [100, 400],
    [900, 700],
    [700, 700],
  ])('%d highlights %d (a tie goes to the lower weight)', (w, lit) => {
    expect(nearestWeight(w)).toBe(lit);
  });
});

describe('stepper clamps', () => {
  it.each([
    ['font size 96 + 4 stays 96', 100, PIXEL_RANGES.fontSize, 96],
    ['font size below 8 goes to 8', 4, PIXEL_RANGES.fontSize, 8],
    ['padding 2 − 4 goes to 0', -2, PIXEL_RANGES.padding, 0],
    ['padding 200 goes to 128', 200, PIXEL_RANGES.padding, 128],
    ['radius inside the range stays', 12, PIXEL_RANGES.borderRadius, 12],
  ])('%s', (_n, v, range, want) => {
    expect(clampPixels(v, range)).toBe(want);
  });
});

describe('colour field input', () => {
  it.each([
    ['#', true],
    ['#12', true],
    ['#a1b2c3', true],
    ['#a1b2c3d', false],
    ['#12g', false],
    ['123456', false],
    [' #fff ', true],
  ])('%j accepted: %s', (text, ok) => {
    expect(isColorInput(text)).toBe(ok);
  });
});

describe('quickEditRequest', () => {
  const tail = ' If the element uses Tailwind classes, prefer Tailwind utility classes; otherwise inline style works.';
  it.each<[string, [QuickEditKey, string][], string]>([
    [
      'in the order first set, with the words for colour',
      [
        ['margin', '8px'],
        ['color', '#ff0000'],
        ['padding', '16px'],
      ],
      'set margin to 8px; set text color to #ff0000; set padding to 16px.',
    ],
    ['one edit', [['backgroundColor', '#112233']], 'set background color to #112233.'],
    [
      'the rest of the words',
      [
        ['fontSize', '20px'],
        ['fontWeight', '600'],
        ['borderRadius', '4px'],
      ],
      'set font-size to 20px; set font-weight to 600; set border-radius to 4px.',
    ],
  ])('%s', (_n, edits, want) => {
    expect(quickEditRequest(new Map(edits))).toBe(want + tail);
  });
  it('a value set again keeps its first place', () => {
    const m = new Map<QuickEditKey, string>([
      ['padding', '4px'],
      ['margin', '0px'],
    ]);
    m.set('padding', '8px');
    expect(quickEditRequest(m).startsWith('set padding to 8px; set margin to 0px.')).toBe(true);
  });
});

describe('shortenPath', () => {
  it.each([
    ['/home/u/p/src/App.tsx', '…/src/App.tsx'],
    ['src/App.tsx', 'src/App.tsx'],
    ['a/b/c', 'a/b/c'],
    ['a/b/c/d', '…/c/d'],
  ])('%s', (p, want) => {
    expect(shortenPath(p)).toBe(want);
  });
});

describe('readPick treats the selection as outside input', () => {
  const base = { tag_name: 'button', selector: '#go', outer_html: '<button id="go">Go</button>' };
  it.each([
    ['a PNG data URL is kept', 'data:image/png;base64,iVBORw0KGgo=', 'data:image/png;base64,iVBORw0KGgo='],
    ['a remote address is dropped', 'https://example.test/x.png', null],
    ['another image type is dropped', 'data:image/svg+xml;base64,PHN2Zz4=', null],
    ['markup after the prefix is dropped', 'data:image/png;base64,"><script>', null],
    ['a non-string is dropped', 42, null],
  ])('%s', (_n, thumb, want) => {
    expect(readPick({ ...base, thumbnail_data_url: thumb })?.thumbnail_data_url).toBe(want);
  });

  it.each([
    ['no tag name', { selector: '#x' }],
    ['not an object', 'button'],
    ['null', null],
  ])('rejects %s', (_n, raw) => {
    expect(readPick(raw)).toBeNull();
  });

  it('keeps only string styles and well-formed matches and sources', () => {
    const pick = readPick({
      ...base,
      source: { fileName: '/p/src/App.tsx', lineNumber: 12, columnNumber: 'x' },
      computed_styles: { color: 'rgb(0, 0, 0)', padding: 8, margin: '0px' },
      matches: [{ tag_name: 'a', selector: 'a.x', source: { fileName: 7 } }, { selector: 'nope' }, null],
    });
    expect(pick).toMatchObject({
      source: { fileName: '/p/src/App.tsx', lineNumber: 12, columnNumber: 0 },
      computed_styles: { color: 'rgb(0, 0, 0)', margin: '0px' },
      matches: [{ tag_name: 'a', selector: 'a.x', source: null }],
    });
    expect(pick?.computed_styles).not.toHaveProperty('padding');
  });
});

describe('buildUiScope', () => {
  const src = (fileName: string, lineNumber: number, columnNumber = 5) => ({ fileName, lineNumber, columnNumber });
  const pick = (over: Partial<UiPick> = {}): UiPick => ({
    tag_name: 'li',
    selector: 'li.item',
    source: src('/p/src/List.tsx', 10),
    computed_styles: {},
    outer_html: '<li class="item">a</li>',
    thumbnail_data_url: null,
    matches: [
      { tag_name: 'li', selector: 'li.item', source: src('/p/src/List.tsx', 10) },
      { tag_name: 'li', selector: 'li.item', source: src('/p/src/Other.tsx', 4, 0) },
      { tag_name: 'li', selector: 'li.item', source: src('/p/src/List.tsx', 10) },
      { tag_name: 'li', selector: 'li.item', source: null },
    ],
    ...over,
  });
  const all = new Set(['/p/src/List.tsx:10', '/p/src/Other.tsx:4']);

  it('match sites are the mapped matches, one per file and line', () => {
    expect(matchSites(pick()).map((m) => `${m.source.fileName}:${m.source.lineNumber}`)).toEqual([...all]);
  });

  it.each([
    ['apply to all with both sites chosen carries them', true, all, 2],
    ['one site unticked carries none', true, new Set(['/p/src/List.tsx:10']), 0],
    ['apply to all off carries none', false, all, 0],
  ])('%s', (_n, applyToAll, chosen, n) => {
    const scope = buildUiScope(pick(), applyToAll, chosen);
    expect(scope).toMatchObject({
      kind: 'ui_element',
      path: '/p/src/List.tsx',
      line: 10,
      col: 5,
      selector: 'li.item',
      tagName: 'li',
      outerHtml: '<li class="item">a</li>',
    });
    expect(scope?.matches?.length ?? 0).toBe(n);
    if (n)
      expect(scope?.matches?.[1]).toEqual({
        path: '/p/src/Other.tsx',
        line: 4,
        col: 0,
        selector: 'li.item',
        tagName: 'li',
      });
  });

  it.each([
    ['no source', { source: null }],
    ['line 0', { source: src('/p/a.tsx', 0) }],
  ])('without a mapping there is no scope: %s', (_n, over) => {
    expect(buildUiScope(pick(over), false, all)).toBeNull();
  });

  it('falls back to the tag name for the selector and the empty text for the markup', () => {
    expect(buildUiScope(pick({ selector: null, outer_html: null, matches: [] }), true, all)).toMatchObject({
      selector: 'li',
      outerHtml: '',
    });
  });
});
