// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { useSettingsDialogStore } from './useSettingsDialogStore';

beforeEach(() => useSettingsDialogStore.setState({ open: false, tab: 'apiKeys' }));

describe('useSettingsDialogStore', () => {
  it('openTo without a tab opens at apiKeys, even after another tab', () => {
    const s = useSettingsDialogStore.getState();
    s.openTo('about');
    s.close();
    s.openTo();
    expect(useSettingsDialogStore.getState()).toMatchObject({ open: true, tab: 'apiKeys' });
  });

  it('close keeps the tab; openTo with a tab opens there; setTab leaves open alone', () => {
    const s = useSettingsDialogStore.getState();
    s.openTo('theme');
    s.close();
    expect(useSettingsDialogStore.getState()).toMatchObject({ open: false, tab: 'theme' });
    s.openTo('models');
    expect(useSettingsDialogStore.getState()).toMatchObject({ open: true, tab: 'models' });
    s.close();
    s.setTab('about');
    expect(useSettingsDialogStore.getState()).toMatchObject({ open: false, tab: 'about' });
  });
});
