import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';

/** A host whose files live in a map; a string thrown by `fail` rejects that command. */
function fakeHost(files: Record<string, string> = {}, fail: Partial<Record<string, string>> = {}) {
  const dirs = new Set<string>();
  const fake = installFakeBridge((cmd, args) => {
    if (fail[cmd]) throw fail[cmd];
    const path = String(args?.path);
    switch (cmd) {
      case 'path_exists':
        return path in files;
      case 'read_file':
        if (!(path in files)) throw `No such file: ${path}`;
        return files[path];
      case 'create_dir_unscoped':
        dirs.add(path);
        return null;
      case 'write_file_atomic':
        files[path] = String(args?.contents);
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  });
  return { ...fake, files, dirs };
}

// `insideHost` is fixed when the command wrapper loads, so the module is loaded after the bridge.
async function load() {
  vi.resetModules();
  return import('./projectSettings');
}

const FILE = '/w/.velmar/settings.json';

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => removeFakeBridge());

describe('normalizeProjectSettings', () => {
  const cases: [string, unknown, unknown][] = [
    ['an array', [1, 2], { version: 1 }],
    ['a number', 7, { version: 1 }],
    ['null', null, { version: 1 }],
    ['version 7 with only an empty Anthropic model', { version: 7, models: { anthropic: '' } }, { version: 1 }],
    [
      'models kept when non-empty strings',
      { version: 1, models: { anthropic: 'a', openai: 5, extra: 'x' } },
      { version: 1, models: { anthropic: 'a' } },
    ],
    ['models that are not an object', { models: 'gpt-4o' }, { version: 1 }],
    [
      'routing: bad provider and empty model dropped, extra members removed',
      {
        agentRouting: {
          planner: { provider: 'mistral', model: 'x' },
          reviewer: { provider: 'anthropic', model: '' },
          qa: { provider: 'openai', model: 'o3', note: 'fast' },
          custom: { provider: 'anthropic', model: 'claude-3-5-haiku-20241022' },
          bad: 'openai',
        },
      },
      {
        version: 1,
        agentRouting: {
          qa: { provider: 'openai', model: 'o3' },
          custom: { provider: 'anthropic', model: 'claude-3-5-haiku-20241022' },
        },
      },
    ],
    ['routing with nothing valid is left out', { agentRouting: { planner: null } }, { version: 1 }],
    ['other keys dropped', { version: 1, theme: 'dark', models: {} }, { version: 1 }],
  ];
  it.each(cases)('%s', async (_name, input, expected) => {
    const { normalizeProjectSettings } = await load();
    expect(normalizeProjectSettings(input)).toEqual(expected);
  });
});

describe('hasProjectOverrides', () => {
  it.each([
    [{ version: 1 }, false],
    [{ version: 1, models: {} }, false],
    [{ version: 1, agentRouting: {} }, false],
    [{ version: 1, models: { openai: 'gpt-4o' } }, true],
    [{ version: 1, agentRouting: { qa: { provider: 'openai', model: 'o3' } } }, true],
  ] as const)('%j → %s', async (settings, expected) => {
    const { hasProjectOverrides } = await load();
    expect(hasProjectOverrides(settings as never)).toBe(expected);
  });
});

describe('loadProjectSettings', () => {
  it('reads and normalises the file under the root, with or without trailing slashes', async () => {
    const host = fakeHost({ [FILE]: JSON.stringify({ version: 3, models: { openai: 'gpt-4.1' }, junk: true }) });
    const { loadProjectSettings } = await load();
    for (const root of ['/w', '/w/', '/w///']) {
      expect(await loadProjectSettings(root)).toEqual({ version: 1, models: { openai: 'gpt-4.1' } });
    }
    expect(host.calls.filter((c) => c.cmd === 'path_exists').map((c) => c.args)).toEqual([
      { path: FILE },
      { path: FILE },
      { path: FILE },
    ]);
  });

  const defaults: [string, Record<string, string>, Partial<Record<string, string>>, boolean][] = [
    ['a missing file', {}, {}, false],
    ['a failed existence check', { [FILE]: '{}' }, { path_exists: 'denied' }, false],
    ['an unreadable file', { [FILE]: '{}' }, { read_file: 'EACCES' }, true],
    ['invalid JSON', { [FILE]: '{ nope' }, {}, true],
    ['a file holding an array', { [FILE]: '[1]' }, {}, false],
  ];
  it.each(defaults)('%s gives the defaults', async (_name, files, fail, warned) => {
    fakeHost(files, fail);
    const { loadProjectSettings } = await load();
    expect(await loadProjectSettings('/w')).toEqual({ version: 1 });
    const warn = vi.mocked(console.warn);
    if (warned)
      expect(warn).toHaveBeenCalledWith(
        '[warn] projectSettings: failed to parse .velmar/settings.json; using defaults',
        expect.anything(),
      );
    else expect(warn).not.toHaveBeenCalled();
  });
});

describe('saveProjectSettings', () => {
  it('creates .velmar and writes the normalised settings, two-space indented with a final newline', async () => {
    const host = fakeHost();
    const { saveProjectSettings, loadProjectSettings } = await load();
    await saveProjectSettings('/w/', {
      version: 1,
      models: { anthropic: 'claude-3-7-sonnet-20250219' },
      agentRouting: { reviewer: { provider: 'openai', model: 'o3', extra: 1 } as never },
    });
    expect(host.dirs).toEqual(new Set(['/w/.velmar']));
    expect(host.files[FILE]).toBe(
      '{\n  "version": 1,\n  "models": {\n    "anthropic": "claude-3-7-sonnet-20250219"\n  },\n  "agentRouting": {\n    "reviewer": {\n      "provider": "openai",\n      "model": "o3"\n    }\n  }\n}\n',
    );
    expect(await loadProjectSettings('/w')).toEqual({
      version: 1,
      models: { anthropic: 'claude-3-7-sonnet-20250219' },
      agentRouting: { reviewer: { provider: 'openai', model: 'o3' } },
    });
  });

  it('settings without models or routing give a file whose only key is version', async () => {
    const host = fakeHost();
    const { saveProjectSettings } = await load();
    await saveProjectSettings('/w', { version: 1, models: {} });
    expect(host.files[FILE]).toBe('{\n  "version": 1\n}\n');
  });

  it('a failing folder creation is ignored; a failing write is the failure of the save', async () => {
    const host = fakeHost({}, { create_dir_unscoped: 'exists' });
    const { saveProjectSettings } = await load();
    await saveProjectSettings('/w', { version: 1 });
    expect(host.files[FILE]).toBe('{\n  "version": 1\n}\n');

    fakeHost({ [FILE]: 'old' }, { write_file_atomic: 'disk full' });
    const again = await load();
    await expect(again.saveProjectSettings('/w', { version: 1 })).rejects.toBe('disk full');
  });
});

describe('useProjectSettingsStore', () => {
  it('starts empty, takes loaded and saved settings, and clears back to the defaults', async () => {
    const { useProjectSettingsStore, DEFAULT_PROJECT_SETTINGS } = await load();
    const s = () => useProjectSettingsStore.getState();
    expect([s().root, s().settings]).toEqual([null, DEFAULT_PROJECT_SETTINGS]);
    s().setLoaded('/w', { version: 1, models: { openai: 'o3' } });
    expect([s().root, s().settings]).toEqual(['/w', { version: 1, models: { openai: 'o3' } }]);
    s().setSettings({ version: 1 });
    expect([s().root, s().settings]).toEqual(['/w', { version: 1 }]);
    s().clear();
    expect([s().root, s().settings]).toEqual([null, { version: 1 }]);
  });
});
