import { beforeEach, describe, expect, it } from 'vitest';
import { useInspectorStore } from './useInspectorStore';

const pick = {
  tagName: 'button',
  id: null,
  className: 'primary',
  textContent: 'Save',
  rect: { x: 1, y: 2, width: 3, height: 4 },
  source: { fileName: '/p/src/App.tsx', lineNumber: 12, columnNumber: 7 },
};

describe('useInspectorStore', () => {
  beforeEach(() => {
    useInspectorStore.getState().reset();
    useInspectorStore.getState().setFollowSource(true);
  });

  it('starts with nothing picked and following the source', () => {
    const s = useInspectorStore.getState();
    expect([s.inspectMode, s.inspectorReady, s.selected, s.followSource, s.pluginInstalled]).toEqual([
      false,
      false,
      null,
      true,
      null,
    ]);
  });

  it('reset puts everything back but followSource', () => {
    const s = useInspectorStore.getState();
    s.setInspectMode(true);
    s.setInspectorReady(true);
    s.setSelected(pick);
    s.setFollowSource(false);
    s.setPluginInstalled(true);
    expect(useInspectorStore.getState()).toMatchObject({ inspectMode: true, inspectorReady: true, selected: pick, pluginInstalled: true });
    s.reset();
    expect(useInspectorStore.getState()).toMatchObject({
      inspectMode: false,
      inspectorReady: false,
      selected: null,
      followSource: false,
      pluginInstalled: null,
    });
  });
});

describe('closing the workspace', () => {
  it('resets the inspector', async () => {
    const { closeWorkspace } = await import('../workspace/closeWorkspace');
    useInspectorStore.getState().setSelected(pick);
    useInspectorStore.getState().setInspectorReady(true);
    await closeWorkspace();
    expect(useInspectorStore.getState()).toMatchObject({ selected: null, inspectorReady: false });
  });
});
