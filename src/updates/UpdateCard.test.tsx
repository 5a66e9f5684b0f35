import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, removeFakeBridge } from '../test/fakeBridge';
import { featureActions, featureStores } from '../workbench/features';
import { installFakeFacility, OFFER } from './testFacility';
import { NO_PENDING_TEXT, dismissPendingUpdate } from './updateService';
import { CHECK_INTERVAL_MS, RELAUNCH_FAILED_TEXT } from './updateFlows';
import { UpdateCard } from './UpdateCard';
import { useUpdateStore } from './useUpdateStore';

const facility = installFakeFacility();
const host = window.__VELMAR__;

beforeEach(() => {
  facility.reset();
  window.__VELMAR__ = host;
  dismissPendingUpdate();
  useUpdateStore.setState({ state: { kind: 'idle' }, dismissed: false });
});
afterEach(() => {
  vi.useRealTimers();
  delete featureStores.editorTabs;
  delete featureActions.flushPendingSaves;
});
afterAll(removeFakeBridge);

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; ++i) await Promise.resolve();
  });
const card = () => screen.queryByTestId('update-card');
const checks = () => facility.calls.filter((c) => c.cmd === 'plugin:updater|check').length;
const installs = () => facility.calls.filter((c) => c.cmd === 'plugin:updater|download_and_install').length;
const manualCheck = async () => {
  await act(async () => void window.dispatchEvent(new Event('velmar:check-for-updates')));
  await settle();
};

async function mounted() {
  const view = render(<UpdateCard />);
  await settle();
  return view;
}

describe('offer', () => {
  it('shows the offered version, the running one and the notes as text, cut at 800', async () => {
    const notes = '<b>bold</b> <script>window.hacked = 1</script>' + 'x'.repeat(2000);
    facility.offer = { ...OFFER, body: notes };
    const { container } = await mounted();
    expect(screen.getByText('Update available — v0.13.0')).toBeInTheDocument();
    expect(
      screen.getByText(
        "You're on v0.12.33. Installing relaunches Velmar; if any file has unsaved changes, you are asked first, as they would be lost.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByText('Release notes').closest('details')).not.toHaveAttribute('open');
    const pre = container.querySelector('pre')!;
    expect(pre.textContent).toBe(notes.slice(0, 800));
    expect(container.querySelector('b')).toBeNull();
    expect(container.querySelector('script')).toBeNull();
  });

  it('empty notes show no release-notes section', async () => {
    facility.offer = { ...OFFER, body: '' };
    await mounted();
    expect(card()).toBeInTheDocument();
    expect(screen.queryByText('Release notes')).toBeNull();
  });

  it.each([
    ['nothing offered', null, null],
    ['a failing check', OFFER, 'could not fetch: no network'],
  ])('%s shows no card, and a manual check then answers "no update"', async (_, offer, fails) => {
    facility.offer = offer;
    facility.checkFails = fails;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await mounted();
    expect(card()).toBeNull();
    const none = vi.fn();
    window.addEventListener('velmar:no-update-available', none);
    await manualCheck();
    window.removeEventListener('velmar:no-update-available', none);
    expect(none).toHaveBeenCalledOnce();
    expect(card()).toBeNull();
  });

  it('outside the host the card never shows and a manual check answers at once', async () => {
    delete window.__VELMAR__;
    await mounted();
    const none = vi.fn();
    window.addEventListener('velmar:no-update-available', none);
    await manualCheck();
    window.removeEventListener('velmar:no-update-available', none);
    expect(none).toHaveBeenCalledOnce();
    expect(card()).toBeNull();
    expect(facility.calls).toEqual([]);
  });

  it('checks at mount and every 6 hours until unmounted', async () => {
    vi.useFakeTimers();
    const view = await mounted();
    expect(checks()).toBe(1);
    await act(async () => void vi.advanceTimersByTime(CHECK_INTERVAL_MS - 1));
    expect(checks()).toBe(1);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(checks()).toBe(2);
    view.unmount();
    await act(async () => void vi.advanceTimersByTime(CHECK_INTERVAL_MS * 2));
    expect(checks()).toBe(2);
  });

  it('"Later" hides the card from the periodic checks; a manual check shows it again', async () => {
    vi.useFakeTimers();
    await mounted();
    fireEvent.click(screen.getByText('Later'));
    expect(card()).toBeNull();
    await act(async () => void vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    await settle();
    expect(checks()).toBe(2);
    expect(card()).toBeNull();
    await manualCheck();
    expect(screen.getByText('Update available — v0.13.0')).toBeInTheDocument();
  });

  it('a later check that finds nothing keeps the offer, whose install then needs a new check', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await mounted();
    facility.offer = null;
    await act(async () => void vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    await settle();
    expect(screen.getByText('Update available — v0.13.0')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Install & relaunch'));
    await settle();
    expect(screen.getByText('Update to v0.13.0 failed')).toBeInTheDocument();
    expect(screen.getByText(NO_PENDING_TEXT)).toBeInTheDocument();
    fireEvent.click(screen.getByText('Retry'));
    await settle();
    expect(screen.getByText(NO_PENDING_TEXT)).toBeInTheDocument();
    expect(installs()).toBe(0);
    expect(warn).toHaveBeenCalledTimes(2);
  });
});

describe('install', () => {
  it.each([
    [
      'half of a known size',
      [
        { event: 'Started', data: { contentLength: 3145728 } },
        { event: 'Progress', data: { chunkLength: 1572864 } },
      ],
      '50% downloaded — 1.5 MB / 3.0 MB',
      '50%',
    ],
    [
      'an unknown size',
      [
        { event: 'Started', data: { contentLength: null } },
        { event: 'Progress', data: { chunkLength: 1536 } },
      ],
      'Downloading… 2 KB',
      '30%',
    ],
    ['nothing yet', [], 'Downloading… 0 B', '30%'],
    [
      'more than promised',
      [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 1500 } },
      ],
      '100% downloaded — 1 KB / 1000 B',
      '100%',
    ],
  ] as const)('shows the progress of %s', async (_, events, text, width) => {
    facility.events = [...events];
    facility.hold = deferred();
    await mounted();
    fireEvent.click(screen.getByText('Install & relaunch'));
    await settle();
    expect(screen.getByText('Installing v0.13.0…')).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByTestId('update-progress')).toHaveStyle({ width });
    facility.hold.resolve(null);
    await settle();
  });

  it('a relaunch that returns ends in the relaunch error; a refusal shows the host text; Retry installs again', async () => {
    await mounted();
    fireEvent.click(screen.getByText('Install & relaunch'));
    await settle();
    expect(screen.getByText(RELAUNCH_FAILED_TEXT)).toBeInTheDocument();
    facility.installFails = "update refused: the package's signature does not match its contents";
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fireEvent.click(screen.getByText('Retry'));
    await settle();
    expect(screen.getByText(facility.installFails)).toBeInTheDocument();
    expect(warn).toHaveBeenCalledWith('[warn] updater.ui: install failed', facility.installFails);
    expect(installs()).toBe(2);
    fireEvent.click(screen.getByText('Dismiss'));
    expect(card()).toBeNull();
  });

  it('a manual check leaves a running install as it is', async () => {
    facility.hold = deferred();
    await mounted();
    fireEvent.click(screen.getByText('Install & relaunch'));
    await settle();
    await manualCheck();
    expect(screen.getByText('Installing v0.13.0…')).toBeInTheDocument();
    facility.hold.resolve(null);
    await settle();
    expect(installs()).toBe(1);
  });

  it('a manual check turns a failure back into the offer', async () => {
    facility.installFails = 'boom';
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await mounted();
    fireEvent.click(screen.getByText('Install & relaunch'));
    await settle();
    expect(screen.getByText('boom')).toBeInTheDocument();
    await manualCheck();
    expect(screen.getByText('Update available — v0.13.0')).toBeInTheDocument();
  });

  describe('with unsaved editor tabs', () => {
    const tabs = [
      { path: '/w/a.ts', content: 'changed', baseline: 'old' },
      { path: '/w/b.ts', content: 'same', baseline: 'same' },
    ];
    beforeEach(() => {
      featureStores.editorTabs = {
        getState: () => ({ tabs, activePath: null, cursor: null, open: async () => {}, setActive() {}, closeAll() {} }),
        subscribe: () => () => {},
      };
    });

    it.each([
      [false, 'available', 0],
      [true, 'installed', 1],
    ] as const)('asks first (yes: %s)', async (yes, _, expectedInstalls) => {
      const order: string[] = [];
      featureActions.flushPendingSaves = async () => {
        order.push(`flush after ${installs()} install calls`);
      };
      const origAnswer = window.__VELMAR__!.invoke;
      window.__VELMAR__ = {
        ...host!,
        invoke: async (cmd, args) => {
          if (cmd === 'plugin:dialog|message') {
            order.push(`ask ${String((args as { message: string }).message)}`);
            return yes;
          }
          return origAnswer(cmd, args);
        },
      };
      await mounted();
      fireEvent.click(screen.getByText('Install & relaunch'));
      await settle();
      expect(order[0]).toContain('/w/a.ts');
      expect(order[0]).not.toContain('/w/b.ts');
      expect(installs()).toBe(expectedInstalls);
      if (yes) {
        expect(order[1]).toBe('flush after 1 install calls');
        expect(screen.getByText(RELAUNCH_FAILED_TEXT)).toBeInTheDocument();
      } else {
        expect(order).toHaveLength(1);
        expect(within(card()!).getByText('Install & relaunch')).toBeInTheDocument();
      }
    });
  });
});
