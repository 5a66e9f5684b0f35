// The shape of an agent patch as the guards and the applier read it. It mirrors the agents'
// patch record field for field, so switching to that record is a change of this file alone.

export type OpShape =
  | { kind: 'create'; path: string; content: string; expectedBaseline?: string }
  | { kind: 'update'; path: string; content: string; expectedBaseline?: string }
  | { kind: 'delete'; path: string }
  | { kind: 'rename'; from: string; to: string };

export interface PatchShape {
  id: string;
  conversationId: string;
  origin: string;
  ops: OpShape[];
  planStepId?: string;
  summary?: string;
}
