// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  DEBUGGER_MALFORMED,
  PATCH_FENCE_PATTERN,
  findPatchFences,
  auditFoundNothing,
  parseJsonLoose,
  parsePatchFences,
  readDebugAnalysis,
  readPlan,
  readQaReview,
  readReview,
  readSecurityReview,
  type PatchOp,
} from './agentOutput';
import { fileBlock } from '../../test/fake-provider/server.mjs';

const fence = (word: string, header: string, body: string) => `\`\`\`velmar:${word}${header}\n${body}\`\`\``;
const patchOf = (text: string) => parsePatchFences({ text, origin: 'openai', conversationId: 'c1' });

// Strings that stress the readers: braces, quotes, backslashes, line breaks; never backticks.
const trickyText = fc.stringOf(fc.constantFrom('a', 'Z', ' ', '\n', '{', '}', '"', '\\', '\\"', ':', ',', 'é', '😀'), {
  maxLength: 24,
});
const jsonValue = fc.letrec((tie) => ({
  value: fc.oneof(
    { depthSize: 'small' },
    fc.constant(null),
    fc.boolean(),
    fc.integer(),
    trickyText,
    fc.array(tie('value'), { maxLength: 4 }),
    fc.dictionary(trickyText, tie('value'), { maxKeys: 4 }),
  ),
})).value;
const jsonObject = fc.dictionary(trickyText, jsonValue, { maxKeys: 5 });

describe('parseJsonLoose', () => {
  it('never throws, and returns an object or nothing, for any text', () => {
    fc.assert(
      fc.property(fc.oneof(fc.string(), fc.fullUnicodeString(), trickyText), (text) => {
        const out = parseJsonLoose(text);
        expect(out === undefined || (typeof out === 'object' && out !== null && !Array.isArray(out))).toBe(true);
      }),
    );
  });

  it('gives back the object, bare, inside prose and in a json or JSON fence', () => {
    fc.assert(
      fc.property(jsonObject, fc.constantFrom('json', 'JSON', ''), (o, label) => {
        const text = JSON.stringify(o);
        expect(parseJsonLoose(text)).toEqual(o);
        expect(parseJsonLoose(`\`\`\`${label}\n${text}\n\`\`\``)).toEqual(o);
        expect(parseJsonLoose(`Here is the plan:\n\n\`\`\`${label}\n${text}\n\`\`\`\n\nThat is all.`)).toEqual(o);
        expect(parseJsonLoose(`Here is the plan: ${text}`)).toEqual(o);
      }),
    );
  });

  it('with a second object after the first, returns the last one', () => {
    fc.assert(
      fc.property(jsonObject, jsonObject, (first, second) => {
        expect(parseJsonLoose(`${JSON.stringify(first)}\nand then\n${JSON.stringify(second)}`)).toEqual(second);
      }),
    );
  });

  it.each([
    ['a bare object', '{"a":1}', { a: 1 }],
    ['a padded fence labelled json', '  ```json\n{"a":1}\n```  ', { a: 1 }],
    ['a fence labelled JSON', '```JSON\n{"a":1}\n```', { a: 1 }],
    ['prose then a fenced object', 'Sure.\n```json\n{"a":{"b":2}}\n```\nDone {maybe', { a: { b: 2 } }],
    [
      'prose with an unfenced object at the end',
      'The verdict follows. {"verdict":"approved"}',
      { verdict: 'approved' },
    ],
    ['braces and escaped quotes in strings', 'x {"s":"} { \\" }","t":"\\\\"} y', { s: '} { " }', t: '\\' }],
    ['two objects: the last wins', '{"n":1} then {"n":2}', { n: 2 }],
    ['no closing brace', '{"a": 1', undefined],
    ['an unbalanced tail', 'prose } only', undefined],
    ['an object inside an unclosed list is still found', '[{"a":1}', { a: 1 }],
    ['braces only inside a list of strings', '["{x}"]', undefined],
    ['empty text', '', undefined],
  ])('%s', (_, text, expected) => {
    expect(parseJsonLoose(text)).toEqual(expected);
  });

  it.each([[null], [undefined], [42], [{ a: 1 }]])('a non-string (%s) gives nothing', (v) => {
    expect(parseJsonLoose(v)).toBeUndefined();
  });
});

describe('parsePatchFences', () => {
  it('never throws, gives no more ops than blocks, and its summary plus the cut spans rebuild the text', () => {
    const piece = fc.oneof(
      trickyText,
      fc.constantFrom('```', '```velmar:', '\n', 'path="a.ts"', 'from="x" to="y"'),
      fc
        .tuple(
          fc.constantFrom('create', 'update', 'delete', 'rename', 'patch'),
          fc.constantFrom(' path="p.ts"', '', ' from="a" to="b"', ' path=""'),
          trickyText,
        )
        .map(([w, h, b]) => fence(w, h, b)),
    );
    fc.assert(
      fc.property(
        fc.array(piece, { maxLength: 8 }).map((p) => p.join('')),
        (text) => {
          const patch = patchOf(text);
          const blocks = findPatchFences(text);
          expect(patch.ops.length).toBeLessThanOrEqual(blocks.length);
          let rest = '';
          let last = 0;
          for (const b of blocks) {
            rest += text.slice(last, b.start);
            last = b.end;
          }
          rest += text.slice(last);
          expect(patch.summary ?? '').toBe(rest.trim());
          expect(patch.summary).not.toBe('');
        },
      ),
    );
  });

  it.each<[string, string, PatchOp[], string | undefined]>([
    [
      'an unknown operation word is not a block',
      `${fence('patch', ' path="a.ts"', 'x\n')}`,
      [],
      '```velmar:patch path="a.ts"\nx\n```',
    ],
    [
      'a header without a line break is not a block',
      '```velmar:create path="a.ts"```',
      [],
      '```velmar:create path="a.ts"```',
    ],
    [
      'an opening fence after other text on its line',
      `Here: ${fence('create', ' path="a.ts"', 'A\n')}`,
      [{ kind: 'create', path: 'a.ts', content: 'A\n' }],
      'Here:',
    ],
    [
      'the closing fence right after the header line',
      fence('create', ' path="e.ts"', ''),
      [{ kind: 'create', path: 'e.ts', content: '' }],
      undefined,
    ],
    [
      'a body that ends in an empty line keeps both line breaks',
      fence('update', ' path="a.ts"', 'A\n\n'),
      [{ kind: 'update', path: 'a.ts', content: 'A\n\n' }],
      undefined,
    ],
    [
      'a body without a final line break stays whole',
      fence('update', ' path="a.ts"', 'A\nB'),
      [{ kind: 'update', path: 'a.ts', content: 'A\nB' }],
      undefined,
    ],
    ['a create without a path is dropped and cut out', `x ${fence('create', '', 'A\n')}\ny`, [], 'x \ny'],
    ['an empty path counts as missing', fence('create', ' path=""', 'A\n'), [], undefined],
    [
      'two blocks for one path give two ops in order',
      `${fence('update', ' path="a.ts"', '1\n')}\n${fence('update', ' path="a.ts"', '2\n')}`,
      [
        { kind: 'update', path: 'a.ts', content: '1\n' },
        { kind: 'update', path: 'a.ts', content: '2\n' },
      ],
      undefined,
    ],
    [
      'the later of two same names wins; other header text is ignored',
      fence('create', ' lang=ts path="a" x path="b.ts"', 'B\n'),
      [{ kind: 'create', path: 'b.ts', content: 'B\n' }],
      undefined,
    ],
    [
      'delete ignores its body',
      fence('delete', ' path="old.ts"', 'ignored\n'),
      [{ kind: 'delete', path: 'old.ts' }],
      undefined,
    ],
    [
      'rename needs both ends',
      `${fence('rename', ' from="a.ts" to="b.ts"', '')}${fence('rename', ' from="a.ts"', '')}`,
      [{ kind: 'rename', from: 'a.ts', to: 'b.ts' }],
      undefined,
    ],
    ['no blocks: the trimmed text is the summary', '  just prose \n', [], 'just prose'],
  ])('%s', (_, text, ops, summary) => {
    const patch = patchOf(text);
    expect(patch.ops).toEqual(ops);
    expect(patch.summary).toBe(summary);
    expect('summary' in patch).toBe(summary !== undefined);
  });

  it('carries the caller’s origin, conversation and step, and a new identifier each time', () => {
    const a = parsePatchFences({ text: 'x', origin: 'anthropic', conversationId: 'c9', planStepId: 's2' });
    const b = parsePatchFences({ text: 'x', origin: 'anthropic', conversationId: 'c9' });
    expect(a).toMatchObject({ origin: 'anthropic', conversationId: 'c9', planStepId: 's2' });
    expect('planStepId' in b).toBe(false);
    expect(a.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(a.id).not.toBe(b.id);
  });
});

// Today's fence reader, kept as the oracle for the answers it read right: every block closed at the
// end of a line, no backtick inside a body. There the one fault it had is mended: the body's last
// line break, which it removed, now stays in the content.
const LEGACY_FENCE = /```velmar:(create|update|delete|rename)([^\n]*)\n([\s\S]*?)```/g;
function legacyRead(text: string): { ops: PatchOp[]; summary: string | undefined } {
  const ops: PatchOp[] = [];
  let rest = '';
  let last = 0;
  for (const m of text.matchAll(LEGACY_FENCE)) {
    rest += text.slice(last, m.index);
    last = (m.index ?? 0) + m[0].length;
    const attrs = new Map([...m[2].matchAll(/(\w+)="([^"]*)"/g)].map((a) => [a[1], a[2]] as const));
    const path = attrs.get('path') || undefined;
    if ((m[1] === 'create' || m[1] === 'update') && path) ops.push({ kind: m[1], path, content: m[3] });
    if (m[1] === 'delete' && path) ops.push({ kind: 'delete', path });
    if (m[1] === 'rename' && attrs.get('from') && attrs.get('to'))
      ops.push({ kind: 'rename', from: attrs.get('from')!, to: attrs.get('to')! });
  }
  rest += text.slice(last);
  return { ops, summary: rest.trim() || undefined };
}

const legacyBlock = (kind: string, path: string, content: string) =>
  `\`\`\`velmar:${kind} path="${path}"\n${content}\n\`\`\``;

describe('the fence grammar', () => {
  // The grammar as one declarative pattern; the reader walks lines instead, since this pattern's
  // look-ahead for a glued fence makes it quadratic on a file full of lines that end in backticks.
  const CLOSING_LINE = '[ \\t]*\\k<fence>`*[ \\t]*(?=\\r?\\n|\\r?$)';
  const OPENING = '(?<!`)`{3,}velmar:';
  const REFERENCE = new RegExp(
    `(?<!\`)(?<fence>\`{3,})velmar:(?<op>create|update|delete|rename)(?<header>[^\\n]*)\\n(?<body>[\\s\\S]*?)` +
      `(?:(?<=\\n)${CLOSING_LINE}|(?<=[^\\n])\\k<fence>[ \\t]*(?=\\r?\\n|\\r?$)(?=(?:(?!\\n${CLOSING_LINE})(?!${OPENING})[\\s\\S])*(?:$|${OPENING})))`,
    'g',
  );

  it('the reader finds exactly the blocks of the declarative pattern', () => {
    const piece = fc.constantFrom('a', ' ', '\t', '\r', '`', '```', '````', 'velmar:create');
    const line = fc.oneof(
      fc.constantFrom(
        'a',
        '',
        'x```',
        'x````',
        ' * ```',
        '```',
        '````',
        '  ``` ',
        '```js',
        '```velmar:create path="a"',
        '````velmar:update path="b"',
        'p ```velmar:delete path="c"',
        '```velmar:patch',
      ),
      fc.array(piece, { maxLength: 6 }).map((p) => p.join('')),
    );
    const answer = fc
      .tuple(fc.array(fc.tuple(line, fc.constantFrom('\n', '\r\n')), { maxLength: 14 }), line)
      .map(([lines, last]) => lines.map(([l, br]) => l + br).join('') + last);
    fc.assert(
      fc.property(answer, (text) => {
        const expected = [...text.matchAll(REFERENCE)].map((m) => ({
          start: m.index,
          end: (m.index ?? 0) + m[0].length,
          op: m.groups!.op,
          header: m.groups!.header,
          body: m.groups!.body,
        }));
        expect(findPatchFences(text)).toEqual(expected);
      }),
      { numRuns: 2000 },
    );
  });

  it('the opening pattern names the run, the operation word and the header', () => {
    const text = 'x ````velmar:update path="a.md"\r\nbody';
    expect([...text.matchAll(PATCH_FENCE_PATTERN)].map((m) => [m.index, m[1], m[2], m[3]])).toEqual([
      [2, '````', 'update', ' path="a.md"\r'],
    ]);
  });

  // Answers as today's tests, role scripts and prompts write them.
  it.each<[string, string]>([
    ['a role call', 'Adds b.\n```velmar:update path="src/a.ts"\nexport const a = 1;\nexport const b = 2;\n```'],
    ['the Composer', `Done.\n\n${legacyBlock('update', 'a.ts', 'export const a = 2;\nexport function greet() {}')}`],
    ['the chat', legacyBlock('update', 'src/math.ts', 'export const add = (a: number, b: number) => a + b;')],
    [
      'the role scripts: prose, then blocks one empty line apart',
      [
        'Here is the change.',
        legacyBlock('create', 'src/c.ts', 'export const c = 1;'),
        legacyBlock('update', 'src/d.ts', "import { c } from './c';\nexport const d = c + 1;"),
      ].join('\n\n'),
    ],
    [
      'the bench: notes, a block, a line break, repeated',
      [0, 1, 2]
        .map(
          (i) =>
            `Step ${i} notes.\n\`\`\`velmar:update path="src/f${i}.ts"\n${'export const x = 1;\n'.repeat(3)}\`\`\`\n`,
        )
        .join(''),
    ],
    [
      'the prompt’s two example blocks',
      'Emit:\n\n```velmar:create path="relative/path.ts"\n<full file contents>\n```\n\n```velmar:update path="relative/path.ts"\n<full new file contents — not a diff>\n```\n\n## Format rules',
    ],
    ['an opening fence after other text on its line', `Here: ${fence('create', ' path="a.ts"', 'A\n')}`],
    ['a closing fence at the end of the last content line', `${fence('update', ' path="a.ts"', 'A\nB')}\nThat is all.`],
    ['the closing fence right after the header line', fence('create', ' path="e.ts"', '')],
    ['an unknown operation word', fence('patch', ' path="a.ts"', 'x\n')],
    ['a header without a line break', '```velmar:create path="a.ts"```'],
    [
      'a create without a path, and an empty path',
      `x ${fence('create', '', 'A\n')}\ny ${fence('create', ' path=""', 'A\n')}`,
    ],
    [
      'a delete with a body and a rename',
      `${fence('delete', ' path="old.ts"', 'ignored\n')}\n${fence('rename', ' from="a.ts" to="b.ts"', '')}`,
    ],
    [
      'two blocks for one path, later names winning',
      `${fence('update', ' path="a.ts"', '1\n')}\n${fence('update', ' lang=ts path="x" path="a.ts"', '2\n')}`,
    ],
    ['no blocks', '  just prose \n'],
  ])('today’s answer from %s reads as before, its final line break kept', (_, text) => {
    const patch = patchOf(text);
    const before = legacyRead(text);
    expect(patch.ops).toEqual(before.ops);
    expect(patch.summary).toBe(before.summary);
  });

  it('any answer of today’s well-formed blocks reads as before, its final line breaks kept', () => {
    // Bodies without backticks whose last line is not blank-only (an indented fence line now closes).
    const body = fc
      .stringOf(fc.constantFrom('a', 'Z', ' ', '\t', '\n', '\r\n', '{', '"', '\\', 'é', '😀'), { maxLength: 24 })
      .filter((b) => !/(^|\n)[ \t]+$/.test(b));
    const block = fc
      .tuple(
        fc.constantFrom('create', 'update', 'delete', 'rename', 'patch'),
        fc.constantFrom(' path="p.ts"', '', ' from="a" to="b"', ' path=""', ' path="q.md"\r'),
        body,
      )
      .map(([w, h, b]) => fence(w, h, b));
    const prose = fc.stringOf(fc.constantFrom('a', ' ', '\n', '{', '"', 'é'), { maxLength: 12 });
    fc.assert(
      fc.property(fc.array(fc.tuple(prose, block), { maxLength: 5 }), prose, (pairs, tail) => {
        // A closing fence is followed by a line break or the end of the answer.
        const text = pairs.map(([p, b]) => `${p}${b}\n`).join('') + tail;
        const patch = patchOf(text);
        const before = legacyRead(text);
        expect(patch.ops).toEqual(before.ops);
        expect(patch.summary).toBe(before.summary);
      }),
    );
  });

  it.each<[string, string, PatchOp[], string | undefined]>([
    [
      'a longer opening run holds an inner fence',
      'Docs:\n````velmar:update path="README.md"\n# T\n\n```sh\nnpm i\n```\n````\nDone.',
      [{ kind: 'update', path: 'README.md', content: '# T\n\n```sh\nnpm i\n```\n' }],
      'Docs:\n\nDone.',
    ],
    [
      'an inner fence with an info string does not close a block of three',
      '```velmar:create path="R.md"\n# R\n```js\nx\n```\nrest of the file\n```',
      [{ kind: 'create', path: 'R.md', content: '# R\n```js\nx\n' }],
      'rest of the file\n```',
    ],
    [
      'backticks inside a line never close',
      '```velmar:create path="f.ts"\nconst s = "```";\nconst t = ` ```` `; // ``` here\n```',
      [{ kind: 'create', path: 'f.ts', content: 'const s = "```";\nconst t = ` ```` `; // ``` here\n' }],
      undefined,
    ],
    [
      'a doc comment’s example in a declaration file',
      '```velmar:update path="index.d.ts"\n/**\n * ```ts\n * run();\n * ```\n */\nexport declare function run(): void;\n```',
      [
        {
          kind: 'update',
          path: 'index.d.ts',
          content: '/**\n * ```ts\n * run();\n * ```\n */\nexport declare function run(): void;\n',
        },
      ],
      undefined,
    ],
    [
      'a closing line longer than the opening run, with spaces around it',
      '```velmar:create path="a"\nA\n  `````  \nafter',
      [{ kind: 'create', path: 'a', content: 'A\n' }],
      'after',
    ],
    [
      'a shorter run does not close a longer opening',
      '````velmar:create path="a"\nA\n```\nB\n````',
      [{ kind: 'create', path: 'a', content: 'A\n```\nB\n' }],
      undefined,
    ],
    [
      'a fence followed by text on its line does not close',
      '```velmar:create path="a"\nA\n``` not a close\n```',
      [{ kind: 'create', path: 'a', content: 'A\n``` not a close\n' }],
      undefined,
    ],
    [
      'a glued close ends a file without a final line break, even after a backtick',
      '````velmar:create path="a"\nx```\nuse `y`````\nDone.',
      [{ kind: 'create', path: 'a', content: 'x```\nuse `y`' }],
      'Done.',
    ],
    [
      'a CRLF answer keeps its line breaks in the content',
      'Intro\r\n```velmar:update path="a.ts"\r\nA\r\nB\r\n```\r\nDone.\r\n',
      [{ kind: 'update', path: 'a.ts', content: 'A\r\nB\r\n' }],
      'Intro\r\n\r\nDone.',
    ],
    [
      'a CRLF answer with a glued close',
      '```velmar:create path="a"\r\nA\r\nB```\r\n',
      [{ kind: 'create', path: 'a', content: 'A\r\nB' }],
      undefined,
    ],
    [
      'an empty body under a longer run',
      '````velmar:create path="e"\n````',
      [{ kind: 'create', path: 'e', content: '' }],
      undefined,
    ],
    [
      'an unterminated final block is not a block',
      'Intro\n```velmar:create path="a.ts"\nA\nB',
      [],
      'Intro\n```velmar:create path="a.ts"\nA\nB',
    ],
    [
      'a block that never closes is no block; a later one still reads',
      '````velmar:update path="R.md"\n# R\n```\n\n```velmar:create path="b.ts"\nB\n```',
      [{ kind: 'create', path: 'b.ts', content: 'B\n' }],
      '````velmar:update path="R.md"\n# R\n```',
    ],
    [
      'a file that holds file blocks itself',
      '`````velmar:create path="t.md"\n````velmar:update path="x"\n```\n````\n`````',
      [{ kind: 'create', path: 't.md', content: '````velmar:update path="x"\n```\n````\n' }],
      undefined,
    ],
  ])('%s', (_, text, ops, summary) => {
    const patch = patchOf(text);
    expect(patch.ops).toEqual(ops);
    expect(patch.summary).toBe(summary);
  });

  // Content a file block cannot hold: a last line, without a line break after it, of only blanks and
  // backticks would read as the closing line.
  const writable = (content: string) => content.endsWith('\n') || !/(^|\n)[ \t`]+$/.test(content);
  const fileContent = fc
    .array(
      fc.tuple(
        fc.stringOf(
          fc.constantFrom('a', 'Z', ' ', '\t', '`', '```', '````', '```ts', '"', '\r', '😀', 'velmar:update path="x"'),
          { maxLength: 10 },
        ),
        fc.constantFrom('\n', '\r\n'),
      ),
      { maxLength: 8 },
    )
    .chain((lines) =>
      fc
        .oneof(fc.constant(''), fc.stringOf(fc.constantFrom('a', ' ', '`', '```', '\r', 'é'), { maxLength: 6 }))
        .map((last) => lines.map(([l, br]) => l + br).join('') + last),
    )
    .filter(writable);

  it('any file content, written into a block the way the prompt teaches, comes back byte for byte', () => {
    const prose = fc.constantFrom('', 'Done.', 'Here is the change:', 'Uses `x` and ``` inline.');
    fc.assert(
      fc.property(fc.array(fileContent, { minLength: 1, maxLength: 3 }), prose, prose, (contents, before, after) => {
        const blocks = contents.map((c, i) => fileBlock(i % 2 ? 'update' : 'create', `f${i}.md`, c));
        const patch = patchOf([before, ...blocks, after].join('\n\n'));
        expect(patch.ops).toEqual(
          contents.map((content, i) => ({ kind: i % 2 ? 'update' : 'create', path: `f${i}.md`, content })),
        );
        expect(patch.summary).toBe([before, ...blocks.map(() => ''), after].join('\n\n').trim() || undefined);
      }),
      { numRuns: 500 },
    );
  });

  it('the writer opens with three backticks unless the file holds a longer run', () => {
    expect(fileBlock('create', 'a', 'x\n`` y ``\n')).toBe('```velmar:create path="a"\nx\n`` y ``\n```');
    expect(fileBlock('create', 'a', '  ```ts\n')).toMatch(/^````velmar/);
    expect(fileBlock('update', 'a', 'const s = "`````";')).toBe(
      '``````velmar:update path="a"\nconst s = "`````";``````',
    );
  });

  it('a block of three that holds no line of only backticks reads whole, whatever backticks end or fill its lines', () => {
    // What a model that did not lengthen its fence writes for a doc comment's example or a string.
    const line = fc
      .stringOf(fc.constantFrom('a', ' ', ' * ', '`', '```', '````ts', '"```"', '\r'), { maxLength: 8 })
      .filter((l) => !/^[ \t]*`{3,}[ \t]*\r?$/.test(l));
    fc.assert(
      fc.property(fc.array(line, { maxLength: 8 }), (lines) => {
        const content = lines.map((l) => `${l}\n`).join('');
        const patch = patchOf(`Update:\n\`\`\`velmar:update path="index.d.ts"\n${content}\`\`\`\nDone.`);
        expect(patch.ops).toEqual([{ kind: 'update', path: 'index.d.ts', content }]);
        expect(patch.summary).toBe('Update:\n\nDone.');
      }),
    );
  });
});

// The declared shapes: whatever the model sent, these never break a card that reads them.
const isText = (v: unknown) => typeof v === 'string';
const textsOk = (o: Record<string, unknown>, keys: string[]) => keys.every((k) => !(k in o) || isText(o[k]));
const listOf = (v: unknown, ok: (e: unknown) => boolean) => Array.isArray(v) && v.every(ok);
const textList = (v: unknown) => listOf(v, isText);
const objWith =
  (keys: string[], lists: Record<string, (v: unknown) => boolean> = {}) =>
  (e: unknown) =>
    typeof e === 'object' &&
    e !== null &&
    textsOk(e as Record<string, unknown>, keys) &&
    Object.entries(lists).every(([k, ok]) => !(k in (e as object)) || ok((e as Record<string, unknown>)[k]));

// Objects whose declared members are drawn from every JSON kind.
const roleObject = (keys: string[]) =>
  fc
    .record(Object.fromEntries(keys.map((k) => [k, jsonValue])), { requiredKeys: [] })
    .chain((declared) => jsonObject.map((extra) => ({ ...extra, ...declared })));
const anyAnswer = (keys: string[]) =>
  fc.oneof(
    fc.string(),
    roleObject(keys).map((o) => JSON.stringify(o)),
    jsonValue.map((v) => JSON.stringify(v)),
  );

describe('role readers', () => {
  const planKeys = ['id', 'goal', 'steps', 'filesToTouch', 'assumptions', 'risks'];
  it('the planner reader returns the declared shapes or fails with its message', () => {
    fc.assert(
      fc.property(anyAnswer(planKeys), (answer) => {
        let plan;
        try {
          plan = readPlan(answer);
        } catch (e) {
          expect(String((e as Error).message)).toBe(
            `planner returned non-JSON output that couldn't be recovered.\n\nRaw output:\n${answer}`,
          );
          expect(parseJsonLoose(answer)).toBeUndefined();
          return;
        }
        expect(isText(plan.id)).toBe(true);
        expect(textsOk(plan, ['goal'])).toBe(true);
        for (const k of ['filesToTouch', 'assumptions', 'risks']) expect(!(k in plan) || textList(plan[k])).toBe(true);
        expect(!('steps' in plan) || listOf(plan.steps, objWith(['id', 'title', 'detail'], { files: textList }))).toBe(
          true,
        );
      }),
    );
  });

  it('the review readers return the declared shapes for any answer', () => {
    fc.assert(
      fc.property(
        anyAnswer(['verdict', 'comments', 'suggestedChanges', 'findings', 'proposed_tests', 'observations']),
        (answer) => {
          const review = readReview(answer);
          expect(textsOk(review, ['comments', 'suggestedChanges'])).toBe(true);
          expect(review.patchId).toBe('');
          const sec = readSecurityReview(answer);
          expect(listOf(sec.findings, objWith(['severity', 'summary', 'detail', 'suggested_fix']))).toBe(true);
          const qa = readQaReview(answer);
          expect(listOf(qa.proposed_tests, objWith(['name', 'description', 'test_code', 'priority']))).toBe(true);
          expect(textsOk(qa, ['observations'])).toBe(true);
        },
      ),
    );
  });

  it('the debugger reader returns the declared shapes or fails with its message', () => {
    fc.assert(
      fc.property(anyAnswer(['rootCause', 'trace', 'fixes']), (answer) => {
        try {
          const a = readDebugAnalysis(answer);
          expect(isText(a.rootCause) && a.rootCause !== '').toBe(true);
          expect(!('trace' in a) || textList(a.trace)).toBe(true);
          expect(listOf(a.fixes, objWith(['name', 'description', 'tradeoff', 'critique']))).toBe(true);
        } catch (e) {
          expect((e as Error).message).toBe(DEBUGGER_MALFORMED);
        }
      }),
    );
  });

  it('coerces what it declares and keeps the rest as written', () => {
    const plan = readPlan(
      JSON.stringify({
        id: 'p-own',
        goal: ['one', 'two'],
        steps: 'do it',
        filesToTouch: ['a.ts', 3, null, 'b.ts'],
        assumptions: 'none',
        extra: { kept: [1] },
      }),
    );
    expect(plan).toEqual({
      id: 'p-own',
      goal: 'one\ntwo',
      steps: [],
      filesToTouch: ['a.ts', 'b.ts'],
      assumptions: [],
      extra: { kept: [1] },
    });
    const steps = readPlan(
      '{"steps":[{"id":1,"title":"T","detail":{"x":1},"files":"a.ts","note":"n"},"s2",null]}',
    ).steps;
    expect(steps).toEqual([{ id: '1', title: 'T', detail: '{"x":1}', files: [], note: 'n' }]);

    const review = readReview('{"verdict":"APPROVED!","comments":["a","b"],"suggestedChanges":{"f":"x"},"score":9}');
    expect(review).toMatchObject({
      verdict: 'APPROVED!',
      comments: 'a\nb',
      suggestedChanges: '{"f":"x"}',
      score: 9,
      patchId: '',
    });
    const sec = readSecurityReview(
      '{"verdict":"critical","findings":[{"severity":"high","summary":1,"detail":"d"},7]}',
    );
    expect(sec.findings).toEqual([{ severity: 'high', summary: '1', detail: 'd' }]);
    const qa = readQaReview('{"verdict":"good","proposed_tests":{"name":"x"},"observations":[1,2]}');
    expect(qa).toMatchObject({ verdict: 'good', proposed_tests: [], observations: '[1,2]' });
    const dbg = readDebugAnalysis(
      '{"rootCause":"r","trace":"t","fixes":[{"name":"n","critique":["c1","c2"]},"x"],"more":1}',
    );
    expect(dbg).toEqual({ rootCause: 'r', trace: [], fixes: [{ name: 'n', critique: 'c1\nc2' }], more: 1 });
  });

  it.each([
    ['a planner object with its own id keeps it', () => readPlan('{"id":"mine","goal":"g"}').id, 'mine'],
    [
      'a planner object without one gets a new identifier',
      () => /^[A-Za-z0-9_-]{21}$/.test(readPlan('{"goal":"g"}').id),
      true,
    ],
    ['a reviewer object without verdict has none', () => 'verdict' in readReview('{"comments":"c"}'), false],
    [
      'suggestedChanges is absent when not sent',
      () => 'suggestedChanges' in readReview('{"verdict":"approved","comments":""}'),
      false,
    ],
    ['null findings are no findings', () => readSecurityReview('{"verdict":"clean","findings":null}').findings, []],
    ['missing findings are no findings', () => readSecurityReview('{"verdict":"clean"}').findings, []],
    ['missing proposed tests are none', () => readQaReview('{"verdict":"good"}').proposed_tests, []],
    ['observations absent when not sent', () => 'observations' in readQaReview('{"verdict":"good"}'), false],
  ])('%s', (_, run, expected) => {
    expect(run()).toEqual(expected);
  });

  it('substitutes the conservative records for answers that do not parse', () => {
    const long = `garbled ${'é'.repeat(900)}`;
    expect(readReview('not json')).toMatchObject({ verdict: 'needs_changes', comments: 'not json', patchId: '' });
    expect(readSecurityReview(long)).toMatchObject({
      verdict: 'concerns',
      findings: [{ severity: 'low', summary: 'security agent returned non-JSON output', detail: long.slice(0, 800) }],
    });
    expect(readQaReview(long)).toMatchObject({
      verdict: 'needs_tests',
      proposed_tests: [],
      observations: `qa agent returned non-JSON output: ${long.slice(0, 800)}`,
    });
    // 800 characters, not code units: an emoji is kept whole.
    const emoji = '😀'.repeat(801);
    expect(readSecurityReview(emoji).findings[0].detail).toBe('😀'.repeat(800));
    expect(() => readPlan('no plan')).toThrow(
      "planner returned non-JSON output that couldn't be recovered.\n\nRaw output:\nno plan",
    );
  });

  it.each([
    ['not JSON', 'I think it is the cache.'],
    ['no rootCause', '{"fixes":[]}'],
    ['an empty rootCause', '{"rootCause":"","fixes":[]}'],
    ['fixes not a list', '{"rootCause":"r","fixes":{"a":1}}'],
  ])('the debugger fails on %s', (_, answer) => {
    expect(() => readDebugAnalysis(answer)).toThrow(DEBUGGER_MALFORMED);
  });
});

describe('auditFoundNothing', () => {
  it.each([
    ['No bugs found.', true],
    ['I found no issues\nfound in the diff', true],
    ['Casino findings found', true],
    ['NO PROBLEMS   FOUND', true],
    ['No bugs were found', false],
    ['## Finding 1: null deref', false],
  ])('%s → %s', (text, expected) => {
    expect(auditFoundNothing(text)).toBe(expected);
  });
});
