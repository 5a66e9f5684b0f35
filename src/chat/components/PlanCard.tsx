import { useSettingsStore } from '../../settings/useSettingsStore';
import { displayNameFrom } from '../../ai/agentNames';
import { CardActions, CardButton, CardNote, CardSection, CardShell, Code, Prose } from './CardShell';
import { asRecord, asRecords, asText, asTexts } from './cardData';

export function PlanCard({ data, onApprove, onReject }: { data: unknown; onApprove(): void; onReject(): void }) {
  const nicknames = useSettingsStore((s) => s.agentNicknames);
  const d = asRecord(data);
  const plan = asRecord(d.plan);
  const state = asText(d.state);
  const steps = asRecords(plan.steps);
  const assumptions = asTexts(plan.assumptions);
  const risks = asTexts(plan.risks);
  return (
    <CardShell tone="claude" header={`${displayNameFrom(nicknames, 'planner')} · Plan`}>
      <Prose className="font-medium">{asText(plan.goal)}</Prose>
      {steps.length > 0 && (
        <CardSection label="steps">
          <ol className="flex flex-col gap-1.5">
            {steps.map((step, i) => (
              <li key={i} className="flex flex-col gap-0.5">
                <div>
                  <span className="text-ink-2">{i + 1}.</span> {asText(step.title)}
                </div>
                {asText(step.detail) && <Prose className="text-ink-1">{asText(step.detail)}</Prose>}
                {asTexts(step.files).length > 0 && (
                  <div className="flex flex-wrap gap-1">
                    {asTexts(step.files).map((f, j) => (
                      <Code key={j}>{f}</Code>
                    ))}
                  </div>
                )}
              </li>
            ))}
          </ol>
        </CardSection>
      )}
      {assumptions.length > 0 && (
        <CardSection label="assumptions">
          <ul className="list-disc pl-4">
            {assumptions.map((a, i) => (
              <li key={i}>{a}</li>
            ))}
          </ul>
        </CardSection>
      )}
      {risks.length > 0 && (
        <CardSection label="risks" tone="warn">
          <ul className="list-disc pl-4">
            {risks.map((r, i) => (
              <li key={i}>{r}</li>
            ))}
          </ul>
        </CardSection>
      )}
      {state === 'pending' && (
        <CardActions>
          <CardButton primary onClick={onApprove}>
            Approve plan
          </CardButton>
          <CardButton onClick={onReject}>Reject</CardButton>
        </CardActions>
      )}
      {state === 'approved' && <CardNote tone="ok">approved</CardNote>}
      {state === 'rejected' && <CardNote tone="danger">rejected</CardNote>}
    </CardShell>
  );
}
