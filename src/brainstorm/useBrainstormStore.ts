import { create } from 'zustand';
import type { AnswerValue, BrainstormAnswers } from './questions';
import { BRAINSTORM_QUESTIONS } from './questions';

export type BrainstormStatus = 'closed' | 'intro' | 'questioning' | 'generating' | 'preview' | 'saved' | 'error';

export interface BrainstormState {
  status: BrainstormStatus;
  idx: number;
  answers: BrainstormAnswers;
  blueprint: string;
  error: string | null;
  open(): void;
  close(): void;
  beginQuestions(): void;
  setAnswer(id: string, value: AnswerValue): void;
  next(): void;
  prev(): void;
  goTo(index: number): void;
  startGenerating(): void;
  setBlueprint(text: string): void;
  editBlueprint(text: string): void;
  markSaved(): void;
  setError(message: string): void;
  reset(): void;
}

const LAST = BRAINSTORM_QUESTIONS.length - 1;

export const useBrainstormStore = create<BrainstormState>()((set) => ({
  status: 'closed',
  idx: 0,
  answers: {},
  blueprint: '',
  error: null,
  open: () => set((s) => ({ status: s.blueprint ? 'preview' : 'intro', error: null })),
  close: () => set({ status: 'closed' }),
  beginQuestions: () => set({ status: 'questioning', idx: 0, error: null }),
  setAnswer: (id, value) => set((s) => ({ answers: { ...s.answers, [id]: value } })),
  next: () => set((s) => (s.idx < LAST ? { idx: s.idx + 1 } : { status: 'generating', error: null })),
  prev: () => set((s) => (s.status === 'questioning' && s.idx > 0 ? { idx: s.idx - 1 } : s)),
  goTo: (index) =>
    set((s) => (Number.isInteger(index) && index >= 0 && index <= LAST ? { idx: index, status: 'questioning' } : s)),
  startGenerating: () => set({ status: 'generating', error: null }),
  setBlueprint: (text) => set({ blueprint: text, status: 'preview', error: null }),
  editBlueprint: (text) => set({ blueprint: text }),
  markSaved: () => set({ status: 'saved' }),
  setError: (message) => set({ status: 'error', error: message }),
  reset: () => set({ status: 'intro', idx: 0, answers: {}, blueprint: '', error: null }),
}));
