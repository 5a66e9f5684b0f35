import type { ChatMessage } from '../chatTypes';
import { DebugAnalysisCard } from './DebugAnalysisCard';
import { FirstStepsCard } from './FirstStepsCard';
import type { ChatCardHandlers as CardHandlers } from '../cardHandlers';
import { PatchCard } from './PatchCard';
import { PlanCard } from './PlanCard';
import { ApplyResultCard, StatusCard, TestResultCard } from './ResultCards';
import { QaReviewCard, ReviewCard, SecurityReviewCard } from './ReviewCards';
import { propPanels } from '../../workbench/features';

/** The card component for the message's kind; an unknown kind renders nothing. */
export function CardView({ message, handlers }: { message: ChatMessage; handlers: CardHandlers }) {
  const card = message.card;
  if (!card || typeof card !== 'object') return null;
  const { id } = message;
  const data: unknown = card.data;
  switch (card.kind) {
    case 'plan':
      return (
        <PlanCard data={data} onApprove={() => handlers.onApprovePlan(id)} onReject={() => handlers.onRejectPlan(id)} />
      );
    case 'patch':
      return (
        <PatchCard data={data} onApply={() => handlers.onApplyPatch(id)} onReject={() => handlers.onRejectPatch(id)} />
      );
    case 'review':
      return <ReviewCard data={data} />;
    case 'security_review':
      return <SecurityReviewCard data={data} />;
    case 'qa_review':
      return <QaReviewCard data={data} />;
    case 'apply_result':
      return <ApplyResultCard data={data} onRevert={() => handlers.onRevertCheckpoint(id)} />;
    case 'status':
      return <StatusCard data={data} />;
    case 'test_result':
      return <TestResultCard data={data} onExplainFailure={() => handlers.onExplainFailure(id)} />;
    case 'first_steps':
      return <FirstStepsCard data={data} />;
    case 'uat': {
      const UatCard = propPanels.UatCard;
      return UatCard ? <UatCard data={data} onExplainFailure={() => handlers.onExplainFailure(id)} /> : null;
    }
    case 'debug_analysis':
      return <DebugAnalysisCard data={data} onPickFix={(fix) => handlers.onPickDebugFix(id, fix)} />;
    default:
      return null;
  }
}
