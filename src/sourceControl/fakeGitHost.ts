// A stand-in for `hostCommands` in the view tests: every call is recorded, answers come from
// per-command handlers, and a command can be held so that a test decides when and how it answers.

type Handler = (...args: never[]) => unknown;

interface HeldCall {
  args: unknown[];
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export interface FakeGitHost {
  hostCommands: Record<string, (...args: unknown[]) => Promise<unknown>>;
  calls: { cmd: string; args: unknown[] }[];
  /** Sets what a command answers; a handler that throws makes the call reject with that value. */
  on(cmd: string, handler: Handler): void;
  /** Calls of `cmd` made from now on wait in `held(cmd)` until answered there. */
  hold(cmd: string): void;
  held(cmd: string): HeldCall[];
  count(cmd: string): number;
  reset(): void;
}

export function fakeGitHost(): FakeGitHost {
  const calls: { cmd: string; args: unknown[] }[] = [];
  const handlers = new Map<string, Handler>();
  const holding = new Set<string>();
  const waiting = new Map<string, HeldCall[]>();

  const commands = new Proxy({} as Record<string, (...args: unknown[]) => Promise<unknown>>, {
    get:
      (_t, cmd: string) =>
      (...args: unknown[]) => {
        calls.push({ cmd, args });
        if (holding.has(cmd)) {
          return new Promise((resolve, reject) => {
            const list = waiting.get(cmd) ?? [];
            list.push({ args, resolve, reject });
            waiting.set(cmd, list);
          });
        }
        const handler = handlers.get(cmd);
        if (!handler) return Promise.reject(`no fake answer for ${cmd}`);
        return Promise.resolve().then(() => (handler as (...a: unknown[]) => unknown)(...args));
      },
  });

  return {
    hostCommands: commands,
    calls,
    on: (cmd, handler) => void handlers.set(cmd, handler),
    hold: (cmd) => void holding.add(cmd),
    held: (cmd) => waiting.get(cmd) ?? [],
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
    reset() {
      calls.length = 0;
      handlers.clear();
      holding.clear();
      waiting.clear();
    },
  };
}
