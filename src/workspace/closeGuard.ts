// Closing the window while tabs hold unsaved edits asks first, as closing the folder does.
import { useEffect } from 'react';
import { insideHost } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { confirm } from '../shell/dialog';
import { exit, onTerminationRequested, reloadDocument } from '../shell/process';
import { getCurrentWindow } from '../shell/window';
import { unsavedList } from './confirmClose';
import { useEditorTabsStore, type EditorTab } from './useEditorTabsStore';

const log = createLogger('close-guard');

export type Leaving = 'quit' | 'reload';

const verbs: Record<Leaving, { verb: string; stops: string; title: string; okLabel: string }> = {
  quit: { verb: 'Quit', stops: 'quitting', title: 'Quit Velmar', okLabel: 'Quit' },
  reload: { verb: 'Reload', stops: 'reloading', title: 'Reload Velmar', okLabel: 'Reload' },
};

let agentRunning: () => boolean = () => false;

/** Set once by the composition root: whether an agent's work would be cut off by leaving. */
export function setAgentRunning(check: () => boolean): void {
  agentRunning = check;
}

export function leaveMessage(unsaved: readonly EditorTab[], agent: boolean, leaving: Leaving = 'quit'): string {
  const { verb, stops } = verbs[leaving];
  const parts: string[] = [];
  if (unsaved.length > 0) {
    const noun = unsaved.length === 1 ? 'This file has' : 'These files have';
    parts.push(`${noun} unsaved changes, which will be lost:\n${unsavedList(unsaved)}`);
  }
  if (agent) parts.push(`An agent is still running; ${stops} stops it.`);
  parts.push(`${verb} anyway?`);
  return parts.join('\n\n');
}

export function quitMessage(unsaved: readonly EditorTab[], agent = false): string {
  return leaveMessage(unsaved, agent, 'quit');
}

type Ask = (text: string, options: { title: string; kind: 'warning'; okLabel: string }) => Promise<boolean>;

let asking = false;
// Set once the user has agreed to leave, so that the page's own unload guard stays quiet.
let agreed = false;

async function answerLeaving(leaving: Leaving, ask: Ask, leave: () => Promise<void>): Promise<boolean> {
  // A second request while the question is open only waits for its answer.
  if (asking) return false;
  const unsaved = useEditorTabsStore.getState().dirtyTabs();
  const agent = agentRunning();
  if (unsaved.length > 0 || agent) {
    asking = true;
    try {
      const { title, okLabel } = verbs[leaving];
      const yes = await ask(leaveMessage(unsaved, agent, leaving), { title, kind: 'warning', okLabel }).catch(
        () => false,
      );
      if (!yes) return false;
    } finally {
      asking = false;
    }
  }
  agreed = true;
  await leave();
  return true;
}

/** Answers one close request of the window; resolves to whether the application quits. */
export function answerCloseRequest(ask: Ask = confirm, quit: () => Promise<void> = () => exit(0)): Promise<boolean> {
  return answerLeaving('quit', ask, quit);
}

/** Every reload of the application's own document comes here; resolves to whether it reloads. */
export function requestReload(ask: Ask = confirm, reload: () => Promise<void> = reloadDocument): Promise<boolean> {
  return answerLeaving('reload', ask, reload);
}

/** The unload guard's answer: whether leaving now would lose something nobody agreed to lose. */
export function unloadWouldLose(): boolean {
  if (agreed) return false;
  return useEditorTabsStore.getState().dirtyTabs().length > 0 || agentRunning();
}

/** Mounted once by the application root. */
export function useCloseGuard(): void {
  useEffect(() => {
    if (!insideHost) return;
    let stop: (() => Promise<void>) | null = null;
    let gone = false;
    getCurrentWindow()
      .onCloseRequested(() => {
        answerCloseRequest().catch((e) => log.warn('close request failed', e));
      })
      .then(
        (unlisten) => {
          if (gone) unlisten().catch(() => {});
          else stop = unlisten;
        },
        (e) => log.warn('subscribe failed', e),
      );
    // The session is ending (logout, shutdown): nobody is there to answer a question, so the
    // pending saves go out and the application leaves.
    let stopTermination: (() => Promise<void>) | null = null;
    onTerminationRequested(() => {
      exit(0).catch((e) => log.warn('exit failed', e));
    }).then(
      (unlisten) => {
        if (gone) unlisten().catch(() => {});
        else stopTermination = unlisten;
      },
      (e) => log.warn('subscribe failed', e),
    );
    // A last line for an unload that did not come through the question (the host refuses the
    // other documents a frame may send the window to).
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      if (!unloadWouldLose()) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => {
      window.removeEventListener('beforeunload', onBeforeUnload);
      gone = true;
      stop?.().catch(() => {});
      stopTermination?.().catch(() => {});
    };
  }, []);
}
