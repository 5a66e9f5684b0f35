import { confirm } from '../shell/dialog';
import { showToast } from '../ui/useToastStore';
import { SaveConflictError, useEditorTabsStore } from '../workspace/useEditorTabsStore';

/** Saves a tab; a file that changed on disk meanwhile is only overwritten when the user agrees. */
export async function saveTab(path: string): Promise<void> {
  const tabs = useEditorTabsStore.getState();
  try {
    await tabs.save(path);
  } catch (e) {
    if (!(e instanceof SaveConflictError)) {
      showToast({ tone: 'danger', title: 'Save failed', body: e instanceof Error ? e.message : String(e) });
      return;
    }
    const name = tabs.tabs.find((t) => t.path === path)?.name ?? path;
    const overwrite = await confirm(
      `"${name}" changed on disk after you opened it.\n\nOverwrite it with your version? Cancel keeps your edits unsaved.`,
      { title: 'File Changed on Disk', kind: 'warning' },
    ).catch(() => false);
    if (!overwrite) return;
    await useEditorTabsStore
      .getState()
      .save(path, { overwrite: true })
      .catch((err) => showToast({ tone: 'danger', title: 'Save failed', body: String(err) }));
  }
}
