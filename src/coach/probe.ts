// A quick look at the project, for the Coach's rules. Every step has its own fallback, so a
// failing host command never keeps the suggestions from showing.
import { hostCommands } from '../lib/hostCommands';
import { MEMORY_PATH } from '../knowledge/memoryFile';
import { under } from '../knowledge/paths';
import { STANDARDS_PATH } from '../knowledge/standards';
import { useSettingsStore } from '../settings/useSettingsStore';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the blueprint's path is a file name Genesis and Brainstorm share, not Genesis state
import { BLUEPRINT_PATH } from '../genesis/roles';
import { GREENFIELD_LIMIT, activeFileLanguage, lineCount, type ProjectState } from './coachContent';

const orFalse = (p: Promise<boolean>) => p.catch(() => false);

export async function probeProjectState(): Promise<ProjectState> {
  const root = useWorkspaceStore.getState().root;
  const keys: object = useSettingsStore.getState().apiKeys;
  const hasApiKey = Object.values(keys).some((k: unknown) => typeof k === 'string' && k !== '');
  const tabs = useEditorTabsStore.getState();
  const active = tabs.tabs.find((t) => t.path === tabs.activePath);
  const activeFileLang = active ? activeFileLanguage(active.path) : null;
  const activeFileLineCount = active ? lineCount(active.content) : 0;
  const common = { hasApiKey, activeFileLang, activeFileLineCount };
  if (!root) {
    return {
      workspaceEmpty: true,
      isGreenfield: false,
      hasBlueprint: false,
      hasStandards: false,
      hasMemory: false,
      hasUncommittedChanges: false,
      ...common,
    };
  }
  const [hasBlueprint, hasStandards, hasMemory, rootEntries, hasUncommittedChanges] = await Promise.all([
    orFalse(hostCommands.pathExists(under(root, BLUEPRINT_PATH))),
    orFalse(hostCommands.pathExists(under(root, STANDARDS_PATH))),
    orFalse(
      (async () => {
        const path = under(root, MEMORY_PATH);
        if (!(await hostCommands.pathExists(path))) return false;
        return (await hostCommands.readFile(path)).trim() !== '';
      })(),
    ),
    hostCommands.readDir(root).then(
      (entries) => entries.length,
      () => Infinity,
    ),
    orFalse(hostCommands.gitStatus().then((entries) => entries.length > 0)),
  ]);
  return {
    workspaceEmpty: false,
    isGreenfield: rootEntries < GREENFIELD_LIMIT,
    hasBlueprint,
    hasStandards,
    hasMemory,
    hasUncommittedChanges,
    ...common,
  };
}
