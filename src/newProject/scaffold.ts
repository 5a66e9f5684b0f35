// One run of a project generator in a terminal session of its own. The run ends when the
// generator's command has finished, told by a marker line that the shell prints with its exit
// status: a generator still installing packages after writing package.json is left to finish.
import type { PtyData } from '../lib/hostCommands';
import { appendLog } from './templates';

export const SCAFFOLD_LIMIT_MS = 300_000;
export const LIMIT_MESSAGE =
  "Scaffolding is taking longer than 5 minutes. Check the log below for errors. You can open the folder manually once it's ready.";

export interface ScaffoldDeps {
  createDirUnscoped(path: string): Promise<unknown>;
  pathExistsUnscoped(path: string): Promise<boolean>;
  ptySpawn(args: { cwd: string; cols: number; rows: number }): Promise<{ id: string }>;
  ptyWrite(id: string, data: string): Promise<unknown>;
  ptyKill(id: string): Promise<unknown>;
  ptyAck(id: string, chunks: number): Promise<unknown>;
  onData(handler: (e: PtyData) => void): Promise<() => unknown>;
  openFolder(path: string): Promise<unknown>;
  showTerminalTab(): void;
  makeNonce(): string;
}

export interface ScaffoldView {
  setStatus(status: string | null): void;
  setLog(update: (log: string) => string): void;
  setError(error: string | null): void;
  setBusy(busy: boolean): void;
  done(): void;
}

export interface ScaffoldJob {
  name: string;
  parent: string;
  target: string;
  command: string;
}

/** The script that /bin/sh runs: the generator, then a marker that the typed line cannot contain. */
export function scaffoldScript(command: string, nonce: string): string {
  return `CI=1 ${command} </dev/null; printf '\\n%s_%s %s\\n' __velmar_done ${nonce} "$?"`;
}

const toBase64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const fromBase64 = (b64: string) => new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));

/**
 * The line typed into the user's own shell, whichever it is (bash, dash, zsh, fish, csh, tcsh):
 * their quoting and syntax differ (fish has no `$?`, csh no `VAR=value` prefix and expands `!`
 * even in quotes), so the script travels as one Base64 word, which every one of them passes
 * through unquoted, to /bin/sh. The log cannot answer a question, so the generator runs with CI
 * set (the convention these tools follow to skip prompts) and with no input: a prompt that
 * remains fails instead of waiting.
 */
export function commandWithMarker(command: string, nonce: string): string {
  return `echo ${toBase64(scaffoldScript(command, nonce))} | base64 -d | /bin/sh\n`;
}

const TYPED = /echo ([A-Za-z0-9+/=]+) \| base64 -d \| \/bin\/sh/g;
const SCRIPT = /^CI=1 ([^\n]*?) <\/dev\/null; printf '\\n%s_%s %s\\n' __velmar_done \w+ "\$\?"$/;

/** The log as the user reads it: the typed line shown as the generator's command, and the marker line left out. */
export function visibleLog(log: string): string {
  return log
    .replace(TYPED, (line, b64: string) => {
      try {
        return SCRIPT.exec(fromBase64(b64))?.[1] ?? line;
      } catch {
        return line;
      }
    })
    .replace(/(\r?\n)?__velmar_done_\w+ \d+(\r?\n)?/g, '$1');
}

export function markerPattern(nonce: string): RegExp {
  return new RegExp(`__velmar_done_${nonce} (\\d+)`);
}

function decodeUtf8Stream() {
  const decoder = new TextDecoder();
  return (e: PtyData) => {
    if ('data' in e) return e.data;
    const bin = atob(e.data_b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return decoder.decode(bytes, { stream: true });
  };
}

export class ScaffoldRun {
  private sessionId: string | null = null;
  private unlisten: (() => unknown) | null = null;
  private cancelled = false;
  private finish: ((code: number) => void) | null = null;

  constructor(
    private readonly deps: ScaffoldDeps,
    private readonly view: ScaffoldView,
    private readonly limitMs = SCAFFOLD_LIMIT_MS,
  ) {}

  async start(job: ScaffoldJob): Promise<void> {
    const { deps, view } = this;
    view.setBusy(true);
    view.setError(null);
    view.setLog(() => '');
    this.cancelled = false;
    try {
      await deps.createDirUnscoped(job.parent).catch(() => {});
      const exists = await deps.pathExistsUnscoped(job.target).catch(() => false);
      if (exists) {
        view.setError(
          `A folder named "${job.name}" already exists at ${job.parent}. Pick a different name or location.`,
        );
        view.setBusy(false);
        return;
      }
      deps.showTerminalTab();
      view.setStatus('Starting…');
      const { id } = await deps.ptySpawn({ cwd: job.parent, cols: 100, rows: 30 });
      if (this.cancelled) {
        deps.ptyKill(id).catch(() => {});
        return;
      }
      this.sessionId = id;
      const nonce = deps.makeNonce();
      const marker = markerPattern(nonce);
      const finished = new Promise<number>((resolve) => (this.finish = resolve));
      const decode = decodeUtf8Stream();
      let tail = '';
      const unlisten = await deps.onData((e) => {
        if (e.id !== id) return;
        // Taken in at once; the host holds further output back until it hears so.
        deps.ptyAck(id, 1).catch(() => {});
        const text = decode(e);
        view.setLog((log) => appendLog(log, text));
        tail = (tail + text).slice(-512);
        // eslint-disable-next-line no-control-regex -- terminal escape sequences are what it strips
        const m = marker.exec(tail.replace(/\x1b\[[0-9;]*[a-zA-Z]/g, ''));
        if (m) this.finish?.(Number(m[1]));
      });
      if (this.cancelled) {
        void unlisten();
        return;
      }
      this.unlisten = unlisten;
      await deps.ptyWrite(id, commandWithMarker(job.command, nonce));
      view.setStatus('Scaffolding… this usually takes 60–120 seconds.');

      let timer: ReturnType<typeof setTimeout> | undefined;
      const limit = new Promise<'limit'>((resolve) => (timer = setTimeout(() => resolve('limit'), this.limitMs)));
      const outcome = await Promise.race([finished, limit]);
      clearTimeout(timer);
      if (this.cancelled) return;
      if (outcome === 'limit') {
        // The session keeps running until the dialog closes; the user may still want it.
        view.setError(LIMIT_MESSAGE);
        view.setBusy(false);
        return;
      }
      this.teardown();
      if (outcome !== 0) {
        view.setError(`The generator failed (exit code ${outcome}). Its last lines are below.`);
        view.setBusy(false);
        return;
      }
      if (!(await deps.pathExistsUnscoped(`${job.target}/package.json`).catch(() => false))) {
        view.setError(`The generator finished but ${job.target}/package.json is missing. Its last lines are below.`);
        view.setBusy(false);
        return;
      }
      await deps.openFolder(job.target);
      view.setStatus(null);
      view.setBusy(false);
      view.done();
    } catch (e) {
      if (this.cancelled) return;
      view.setError(e instanceof Error ? e.message : String(e));
      view.setBusy(false);
    }
  }

  /** Ends the session and forgets it; safe to call at any time, any number of times. */
  teardown(): void {
    if (this.unlisten) {
      void this.unlisten();
      this.unlisten = null;
    }
    if (this.sessionId !== null) {
      const id = this.sessionId;
      this.sessionId = null;
      this.deps.ptyKill(id).catch(() => {});
    }
  }

  cancel(): void {
    this.cancelled = true;
    this.finish?.(-1);
    this.teardown();
  }
}

/** What Stop tells the user: nothing was created, and what is left behind at the target. */
export function stoppedMessage(target: string, leftOnDisk: boolean): string {
  return leftOnDisk
    ? `Stopped. The project was not created. ${target} is left on disk with what the generator wrote so far; delete it before using this name again.`
    : 'Stopped. The project was not created, and nothing was left on disk.';
}
