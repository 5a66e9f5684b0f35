import { useState } from 'react';
import { useSettingsStore } from '../../settings/useSettingsStore';
import { runInTerminal } from '../../terminal/useTerminalStore';
import { Copy } from 'lucide-react';
import { Icon, SparklesIcon } from '../../ui/Icon';
import { useWorkspaceStore } from '../../workspace/useWorkspaceStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the hook that follows the open workspace's changes, shared by every view that lists workspace state
import { useFollowWorkspace } from '../../workspace/useFollowWorkspace';
import { DETECTED_STEP_IDS, detectBootstrapSteps } from '../../knowledge/firstSteps';
import { CardButton } from './CardShell';
import { asRecord, asRecords, asText, type Json } from './cardData';
import { CopyButton } from './CopyButton';

const s = (n: number) => (n === 1 ? '' : 's');

function ScanLine({ summary }: { summary: Json }) {
  const tool = asText(summary.tool);
  const status = asText(summary.status);
  const errors = typeof summary.error_count === 'number' ? summary.error_count : 0;
  const warnings = typeof summary.warning_count === 'number' ? summary.warning_count : 0;
  if (status !== 'ok') {
    return (
      <div>
        {`Scan (${tool}): `}
        <span className="text-warn">{status}</span>
        {' — see Velmar logs for detail.'}
      </div>
    );
  }
  if (errors === 0 && warnings === 0) {
    return (
      <div>
        <span className="text-ok">{`✓ ${tool} scan clean`}</span>
        {' — no errors or warnings.'}
      </div>
    );
  }
  return (
    <div>
      {`${tool} scan: `}
      {errors > 0 && <span className="text-danger">{`${errors} error${s(errors)}`}</span>}
      {errors > 0 && warnings > 0 && ', '}
      {warnings > 0 && <span className="text-warn">{`${warnings} warning${s(warnings)}`}</span>}
    </div>
  );
}

/** Cut for the button face; the whole command is what gets copied. */
const shortCommand = (command: string) => (command.length > 20 ? `${command.slice(0, 20)}…` : command);

/**
 * The set-up steps of the card that still apply: a detected step done since the card was written
 * (dependencies installed in a terminal, an env file made) leaves it while the card is shown.
 */
function useStepsStillNeeded(stored: Json[]): Json[] {
  const [done, setDone] = useState<ReadonlySet<string>>(() => new Set());
  const root = useWorkspaceStore((s) => s.root);
  useFollowWorkspace(() => {
    if (!root || stored.length === 0) return;
    const asked = root;
    void detectBootstrapSteps(asked).then(
      (now) => {
        if (useWorkspaceStore.getState().root !== asked) return;
        const needed = new Set(now.map((s) => s.id));
        // Only a step the detector knows can be judged done; one the model proposed stays.
        setDone(
          new Set(stored.map((s) => asText(s.id)).filter((id) => id && DETECTED_STEP_IDS.has(id) && !needed.has(id))),
        );
      },
      () => {},
    );
  });
  return stored.filter((s) => !done.has(asText(s.id)));
}

export function FirstStepsCard({ data }: { data: unknown }) {
  const [dismissed, setDismissed] = useState(false);
  const d = asRecord(data);
  const steps = useStepsStillNeeded(asRecords(d.bootstrap_steps));
  if (dismissed) return <div className="text-xs text-ok">✓ Onboarding dismissed for this workspace.</div>;
  const suggestions = asRecords(d.suggestions);
  const problems =
    d.problem_summary !== null && typeof d.problem_summary === 'object' ? asRecord(d.problem_summary) : null;
  const dismiss = () => {
    const root = useWorkspaceStore.getState().root;
    if (root) useSettingsStore.getState().markWorkspaceOnboarded(root);
    setDismissed(true);
  };
  return (
    <div
      className="flex flex-col gap-2 rounded-md border border-accent/40 bg-accent/5 p-2.5 text-xs"
      data-testid="first-steps"
    >
      <div className="flex items-start gap-2">
        <SparklesIcon size={14} className="mt-0.5 text-accent" />
        <div className="min-w-0 flex-1">
          <div className="font-semibold">Welcome — first look at this project</div>
          <div className="whitespace-pre-wrap break-words text-ink-1">{asText(d.summary)}</div>
        </div>
        <CardButton title="Mark this workspace as onboarded; the welcome won't re-fire." onClick={dismiss}>
          Got it
        </CardButton>
      </div>
      {problems && <ScanLine summary={problems} />}
      {steps.length > 0 && (
        <div className="flex flex-col gap-1">
          <div className="font-semibold">
            First-time setup{' '}
            <span className="font-normal text-ink-2">{`(${steps.length} step${s(steps.length)})`}</span>
          </div>
          <ol className="flex flex-col gap-1.5">
            {steps.map((step, i) => {
              const command = asText(step.command);
              return (
                <li key={i} className="flex items-start gap-2">
                  <span className="flex h-4 w-4 shrink-0 items-center justify-center rounded-full border border-edge text-[10px]">
                    {i + 1}
                  </span>
                  <div className="min-w-0 flex-1">
                    <div>
                      {asText(step.title)}
                      {step.confidence === 'suggested' && (
                        <span className="ml-1 text-ink-2" title="May not be needed depending on your setup">
                          optional
                        </span>
                      )}
                    </div>
                    <div className="whitespace-pre-wrap break-words text-ink-1">{asText(step.detail)}</div>
                  </div>
                  <CardButton
                    title="Run this command in the integrated terminal"
                    onClick={() => runInTerminal(command)}
                  >
                    Run
                  </CardButton>
                  <CopyButton
                    text={command}
                    title="Copy command"
                    className="rounded border border-edge bg-bg-2 px-1.5 py-1 font-mono text-[11px] hover:bg-bg-3"
                  >
                    {(copied) => (
                      <>
                        {`${shortCommand(command)} `}
                        {/* No default Linux font draws "⧉", so the mark is an icon that names it. */}
                        {copied ? (
                          '✓'
                        ) : (
                          <Icon
                            glyph={Copy}
                            size={11}
                            aria-label="⧉"
                            aria-hidden={false}
                            role="img"
                            className="align-[-1px]"
                          />
                        )}
                      </>
                    )}
                  </CopyButton>
                </li>
              );
            })}
          </ol>
        </div>
      )}
      <div>
        <div className="font-semibold">Start here</div>
        <div className="whitespace-pre-wrap break-words">{asText(d.first_action)}</div>
      </div>
      {suggestions.length > 0 && (
        <div className="flex flex-col gap-1">
          <div className="font-semibold">Then</div>
          <ul className="flex flex-col gap-1.5">
            {suggestions.map((sug, i) => {
              const command = typeof sug.command === 'string' && sug.command !== '' ? sug.command : null;
              return (
                <li key={i} className="flex flex-col gap-0.5">
                  <div>{asText(sug.title)}</div>
                  <div className="whitespace-pre-wrap break-words text-ink-1">{asText(sug.detail)}</div>
                  {command !== null && (
                    <CopyButton
                      text={command}
                      title="Click to copy"
                      className="flex w-full items-center justify-between rounded border border-edge bg-bg-inset px-2 py-1 text-left font-mono text-[11px] hover:bg-bg-3"
                    >
                      {(copied) => (
                        <>
                          <span className="min-w-0 truncate">{command}</span>
                          <span className="shrink-0 text-ink-2">{copied ? '✓ copied' : 'copy'}</span>
                        </>
                      )}
                    </CopyButton>
                  )}
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </div>
  );
}
