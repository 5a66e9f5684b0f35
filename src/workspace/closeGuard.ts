// Closing the window while tabs hold unsaved edits asks first, as closing the folder does.
import { useEffect } from 'react';
import { insideHost } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { confirm } from '../shell/dialog';
import { exit, onTerminationRequested } from '../shell/process';
import { getCurrentWindow } from '../shell/window';
import { unsavedList } from './confirmClose';
import { useEditorTabsStore, type EditorTab } from './useEditorTabsStore';

const log = createLogger('close-guard');

export function quitMessage(unsaved: readonly EditorTab[]): string {
  const noun = unsaved.length === 1 ? 'This file has' : 'These files have';
  return `${noun} unsaved changes, which will be lost:\n${unsavedList(unsaved)}\n\nQuit anyway?`;
}

type Ask = (text: string, options: { title: string; kind: 'warning'; okLabel: string }) => Promise<boolean>;

let asking = false;

/** Answers one close request of the window; resolves to whether the application quits. */
export async function answerCloseRequest(ask: Ask = confirm, quit: () => Promise<void> = () => exit(0)): Promise<boolean> {
  // A second click of the close button while the question is open only waits for its answer.
  if (asking) return false;
  const unsaved = useEditorTabsStore.getState().dirtyTabs();
  if (unsaved.length > 0) {
    asking = true;
    try {
      const yes = await ask(quitMessage(unsaved), { title: 'Quit Velmar', kind: 'warning', okLabel: 'Quit' }).catch(() => false);
      if (!yes) return false;
    } finally {
      asking = false;
    }
  }
  await quit();
  return true;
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
    return () => {
      gone = true;
      stop?.().catch(() => {});
      stopTermination?.().catch(() => {});
    };
  }, []);
}
