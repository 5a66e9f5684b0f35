// What the chat's flows share: the stores they read and the writers of their answers.
import { useAgentsStore } from '../../agents/useAgentsStore';
import { useMemoryStore } from '../../knowledge/useMemoryStore';
import { useWorkspaceStore } from '../../workspace/useWorkspaceStore';
import type { RunStage } from '../chatTypes';
import { useAgentRunStore } from '../useAgentRunStore';
import { useChatStore } from '../useChatStore';

export const chat = () => useChatStore.getState();
export const agents = () => useAgentsStore.getState();
export const setStage = (stage: RunStage) => useAgentRunStore.getState().setStage(stage);
export const memoryText = () => useMemoryStore.getState().text;
export const workspaceRoot = () => useWorkspaceStore.getState().root;
