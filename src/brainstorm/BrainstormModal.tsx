import { useEffect, useState } from 'react';
import { announceStopped, isStopped } from '../ai/stop';
import { BrainIcon, XIcon } from '../ui/Icon';
import { showToast } from '../ui/useToastStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the explorer's folder flow and error text, shared until they move to src/lib
import { openFolderFlow } from '../workspace/explorerActions';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the blueprint's path is a file name Genesis and Brainstorm share, not Genesis state
import { BLUEPRINT_PATH } from '../genesis/roles';
import { generateBlueprint, saveBlueprint } from './blueprint';
import { BlueprintView, BrainstormErrorView, BrainstormIntro, BrainstormQuestionView } from './BrainstormViews';
import { BRAINSTORM_QUESTIONS } from './questions';
import { useBrainstormStore, type BrainstormStatus } from './useBrainstormStore';

const SUBTITLES: Record<Exclude<BrainstormStatus, 'closed'>, string> = {
  intro: 'Architectural interview',
  questioning: 'Answer ten questions',
  generating: 'Generating Blueprint…',
  preview: 'Review your Blueprint',
  saved: `Saved to ${BLUEPRINT_PATH}`,
  error: 'Something went wrong',
};

export const NO_WORKSPACE_BODY = 'Open a folder first — Brainstorm needs somewhere to save the Blueprint.';

/**
 * Starts one generation per entry into "generating" and aborts it when the status leaves that
 * state or the modal unmounts. The start waits a microtask, so React's development double mount
 * (mount, clean-up, mount) sends one request, not an aborted one and a second.
 */
function useGeneration(status: BrainstormStatus) {
  useEffect(() => {
    if (status !== 'generating') return;
    const controller = new AbortController();
    let cancelled = false;
    void Promise.resolve().then(async () => {
      if (cancelled) return;
      const store = useBrainstormStore.getState();
      store.editBlueprint('');
      let text = '';
      try {
        const whole = await generateBlueprint(store.answers, {
          signal: controller.signal,
          onText: (piece) => {
            if (cancelled) return;
            text += piece;
            useBrainstormStore.getState().editBlueprint(text);
          },
        });
        if (!cancelled) useBrainstormStore.getState().setBlueprint(whole);
      } catch (e) {
        if (cancelled || isStopped(e)) announceStopped('The Blueprint');
        else useBrainstormStore.getState().setError(e instanceof Error ? e.message : String(e));
      }
    });
    return () => {
      cancelled = true;
      controller.abort();
    };
  }, [status]);
}

export function BrainstormModal() {
  const status = useBrainstormStore((s) => s.status);
  const root = useWorkspaceStore((s) => s.root);
  const [notice, setNotice] = useState<string | null>(null);
  useGeneration(status);

  const generating = status === 'generating';
  useEffect(() => {
    if (status === 'closed') return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      if (useBrainstormStore.getState().status !== 'generating') useBrainstormStore.getState().close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [status]);

  if (status === 'closed') return null;

  const close = () => {
    if (useBrainstormStore.getState().status !== 'generating') useBrainstormStore.getState().close();
  };
  const cancel = () => {
    // The partial text of a cancelled run is no Blueprint: a later open must not offer it as one.
    const store = useBrainstormStore.getState();
    store.editBlueprint('');
    store.goTo(BRAINSTORM_QUESTIONS.length - 1);
  };
  const save = async () => {
    const ws = useWorkspaceStore.getState().root;
    if (!ws) {
      showToast({ tone: 'danger', title: 'No workspace open', body: NO_WORKSPACE_BODY });
      setNotice(NO_WORKSPACE_BODY);
      return;
    }
    setNotice(null);
    try {
      const path = await saveBlueprint(useBrainstormStore.getState().blueprint, ws);
      useBrainstormStore.getState().markSaved();
      showToast({
        tone: 'ok',
        title: 'Blueprint saved',
        body: `Wrote ${path}. Every /plan and /fix now reads it as context.`,
      });
    } catch (e) {
      useBrainstormStore.getState().setError(`Couldn't save Blueprint: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  return (
    <div
      className="fixed inset-0 z-[125] flex items-center justify-center bg-black/50 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        role="dialog"
        aria-label="Brainstorm"
        className="flex h-[80vh] max-h-[85vh] w-[720px] max-w-[95vw] flex-col overflow-hidden rounded-lg border border-edge bg-bg-1 shadow-xl"
      >
        <div className="flex items-center gap-2 border-b border-edge px-5 py-3">
          <BrainIcon size={16} className="text-accent" />
          <span className="text-[14px] font-semibold text-ink-0">Brainstorm</span>
          <span className="text-ink-2">·</span>
          <span className="text-[13px] text-ink-2" data-testid="brainstorm-subtitle">
            {SUBTITLES[status]}
          </span>
          <span className="flex-1" />
          {!generating && (
            <button
              type="button"
              title="Close (esc)"
              aria-label="Close (esc)"
              onClick={close}
              className="rounded p-1 text-ink-2 hover:bg-bg-2 hover:text-ink-0"
            >
              <XIcon size={14} />
            </button>
          )}
        </div>
        <div className="min-h-0 flex-1">
          {status === 'intro' && <BrainstormIntro />}
          {status === 'questioning' && <BrainstormQuestionView />}
          {(status === 'generating' || status === 'preview' || status === 'saved') && (
            <BlueprintView
              key={status === 'saved' ? 'saved' : 'open'}
              onSave={save}
              onCancel={cancel}
              notice={root ? null : notice}
              onOpenFolder={() => void openFolderFlow()}
              onDismiss={() => setNotice(null)}
            />
          )}
          {status === 'error' && <BrainstormErrorView />}
        </div>
      </div>
    </div>
  );
}
