// Files on a pretend disk for guard tests: the host's read_file answers from the map and fails
// like the real host for any other path.
import { vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import type { Patch, PatchOp } from '../agents/agentOutput';

export function installDisk(files: Record<string, string>) {
  return installFakeBridge((cmd, args) => {
    if (cmd !== 'read_file') throw `unexpected command ${cmd}`;
    const path = String(args?.path);
    if (!Object.hasOwn(files, path)) throw 'No such file or directory (os error 2)';
    return files[path];
  });
}

/** The guards read through the command wrapper, which decides once at load whether a host is there. */
export async function loadGuards() {
  vi.resetModules();
  const [deletion, preservation, grounding, regen, stub, runner] = await Promise.all([
    import('./deletionGuard'),
    import('./preservationGuard'),
    import('./groundingGuard'),
    import('./regenGuard'),
    import('./stubGuard'),
    import('./runGuards'),
  ]);
  return { ...deletion, ...preservation, ...grounding, ...regen, ...stub, ...runner };
}

export const patchOf = (...ops: PatchOp[]): Patch => ({ id: 'p1', conversationId: 'c1', origin: 'openai', ops });
export const update = (path: string, content: string): PatchOp => ({ kind: 'update', path, content });
export const create = (path: string, content: string): PatchOp => ({ kind: 'create', path, content });
export const del = (path: string): PatchOp => ({ kind: 'delete', path });

/** n distinct, non-trivial, non-blank lines. */
export const numbered = (n: number, word = 'const value') =>
  Array.from({ length: n }, (_, i) => `${word}${i} = compute(${i});`);
