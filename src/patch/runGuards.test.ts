import fc from 'fast-check';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PatchOp } from '../agents/agentOutput';
import type { Logger } from '../lib/logger';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { installDisk, loadGuards, numbered, patchOf, update } from './testDisk';

afterEach(() => removeFakeBridge());

const logger = () => ({ debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() }) satisfies Logger;

describe('runPatchGuards', () => {
  it('runs the named guards and passes on only the non-empty sections, in order', async () => {
    installDisk({ 'a.ts': `${numbered(10).join('\n')}\n` });
    const g = await loadGuards();
    const log = logger();
    const run = await g.runPatchGuards(patchOf(update('a.ts', '// TODO x\n')), 'tidy', g.ALL_GUARDS, log);
    expect(run.findings.deletion).toHaveLength(1);
    expect(run.findings.stub.map((f) => f.kind)).toEqual(['todo-marker']);
    expect(run.findings.grounding).toEqual([]);
    expect(run.sections.map((s) => s.split('\n')[0])).toEqual([
      '## Deletion-guard observations (deterministic pre-check)',
      '## Stub-guard observations (deterministic pre-check)',
    ]);
    expect(log.warn).not.toHaveBeenCalled();
  });

  it('runs only deletion, grounding and regeneration for follow-up rounds', async () => {
    installDisk({ 'a.ts': 'export const a = 1;\n' });
    const g = await loadGuards();
    const run = await g.runPatchGuards(patchOf(update('a.ts', '// TODO\n')), '', g.FOLLOW_UP_GUARDS, logger());
    expect(run.findings.stub).toEqual([]);
    expect(run.findings.preservation).toEqual([]);
    expect(g.FOLLOW_UP_GUARDS).toEqual(['deletion', 'grounding', 'regen']);
  });

  it('starts every guard before any finishes', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const fake = installFakeBridge(async (_cmd, args) => {
      await gate;
      throw `No such file: ${String(args?.path)}`;
    });
    const g = await loadGuards();
    const pending = g.runPatchGuards(patchOf(update('a.ts', 'x')), '', g.ALL_GUARDS, logger());
    await new Promise((r) => setTimeout(r, 0));
    // Deletion, grounding, regeneration and preservation each read once; the stub guard reads nothing.
    expect(fake.calls.filter((c) => c.cmd === 'read_file')).toHaveLength(4);
    release();
    expect((await pending).findings.grounding.map((f) => f.kind)).toEqual(['update_nonexistent']);
  });

  it('logs a failed guard with its own text and counts it as no findings', async () => {
    installDisk({ 'a.ts': `export const a = 1;\n${numbered(10).join('\n')}\n` });
    const g = await loadGuards();
    const log = logger();
    // Content that cannot become text makes every guard throw.
    const broken = { kind: 'update', path: 'a.ts', content: Symbol('not text') } as unknown as PatchOp;
    const run = await g.runPatchGuards(patchOf(broken), '', g.ALL_GUARDS, log);
    expect(run.sections).toEqual([]);
    expect(log.warn.mock.calls.map((c) => c[0]).sort()).toEqual(
      [
        'deletion guard failed',
        'grounding guard failed',
        'preservation guard failed',
        'regen guard failed',
        'stub guard failed',
      ].sort(),
    );
  });
});

describe('no guard throws on arbitrary patches and texts', () => {
  const path = fc.constantFrom('a.ts', 'b.tsx', 'c.test.ts', 'README.md', 'noext', 'gone.js');
  const source = fc.oneof(
    fc.string({ maxLength: 300 }),
    fc
      .array(
        fc.constantFrom(
          'export const a = 1;',
          'export default function X() {',
          'return null;',
          '  return (<div/>);',
          '}',
          '',
          '// TODO',
          'const onSave = () => {}',
          "change 'a' to 'b'",
          '`foo`',
        ),
        { maxLength: 40 },
      )
      .map((l) => l.join('\n')),
  );
  const op: fc.Arbitrary<PatchOp> = fc.oneof(
    fc.record({ kind: fc.constant('create' as const), path, content: source }),
    fc.record({ kind: fc.constant('update' as const), path, content: source }),
    fc.record({ kind: fc.constant('delete' as const), path }),
    fc.record({ kind: fc.constant('rename' as const), from: path, to: path }),
  );
  it('holds for all five guards and their sections', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(op, { maxLength: 6 }), source, fc.dictionary(path, source), async (ops, goal, disk) => {
        installDisk(disk);
        const g = await loadGuards();
        const log = logger();
        const run = await g.runPatchGuards(patchOf(...ops), goal, g.ALL_GUARDS, log);
        expect(log.warn).not.toHaveBeenCalled();
        for (const s of run.sections) expect(s.endsWith('\n')).toBe(true);
      }),
      { numRuns: 60 },
    );
  });
});
