import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { readFileSync } from 'node:fs';
import { mkdtempSync, rmSync, symlinkSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { anthropic, startFakeProvider, type FakeProvider } from '../../test/fake-provider/server.mjs';
import { PACED_CHARS } from '../ai/streamPacer';
import { KEY_A } from '../ai/testing';
import { TEXT_CUT } from '../ui/textCut';
import { startRealHost, type RealHost } from '../test/realHost';

let fake: FakeProvider;
let host: RealHost | undefined;
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(() => fake.close());
afterEach(async () => {
  await host?.stop();
  host = undefined;
  fake.reset();
});

const GOLDEN = readFileSync(join(__dirname, '__fixtures__/transcript.golden.md'), 'utf8');
const BLUEPRINT =
  "## What we're building\n\nA chore tracker with **allowance** payouts.\n\n## Stack\n\n- Postgres `16`\n- *Next.js*\n";

/** Fresh modules with the Anthropic adapter on the fake server; with `workspace`, the real host too. */
async function mount({ workspace = false, strict = false } = {}) {
  if (workspace) host = await startRealHost();
  vi.resetModules();
  const { providerRegistry } = await import('../ai/providerRegistry');
  const { AnthropicProvider } = await import('../ai/anthropicProvider');
  providerRegistry.register(new AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL }));
  const ws = (await import('../workspace/useWorkspaceStore')).useWorkspaceStore;
  ws.setState({ root: host?.root || null });
  const { BrainstormModal } = await import('./BrainstormModal');
  const store = (await import('./useBrainstormStore')).useBrainstormStore;
  const { BRAINSTORM_SYSTEM } = await import('./prompt');
  const toasts = (await import('../ui/useToastStore')).useToastStore;
  const utils = render(
    strict ? (
      <StrictMode>
        <BrainstormModal />
      </StrictMode>
    ) : (
      <BrainstormModal />
    ),
  );
  act(() => store.getState().open());
  return { store, toasts, BRAINSTORM_SYSTEM, utils };
}

const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const choose = (label: string) => fireEvent.click(screen.getByText(label));
const type = (text: string) => fireEvent.change(screen.getByRole('textbox'), { target: { value: text } });

/** The ten answers of the golden transcript, given through the question view. */
function answerAll() {
  click('Begin');
  type('  Track family chores and pay allowance  ');
  click('Next →');
  choose('B2B — teams within companies');
  click('Next →');
  type('Households, Chores, Payouts');
  click('Next →');
  type('Parent creates a chore → kid marks it done');
  click('Next →');
  choose('Web (browser)');
  choose('iOS app');
  click('Next →');
  choose('2-4 engineers');
  click('Next →');
  choose('1k - 10k users');
  click('Next →');
  choose('None of the above');
  choose('GDPR (EU user data)');
  click('Next →');
  type('Stripe');
  click('Next →');
  choose('Ship fast');
}

/** A stream that sends its first `deltas` text pieces and then holds the connection open. */
function stallAfter(text: string, deltas: number) {
  const frames = anthropic.frames({ blocks: [{ type: 'text', text }] });
  const firstDelta = frames.findIndex((f) => 'event' in f && f.event === 'content_block_delta');
  // Spread over more than the pacer's thinking hold, so the text starts to show before the stall.
  return { type: 'sse' as const, frames: frames.slice(0, firstDelta + deltas), end: 'hang' as const, gapMs: 150 };
}

describe('BrainstormModal', () => {
  it('sends the transcript of the answers through the planner slot and previews the streamed Blueprint', async () => {
    fake.script('anthropic', anthropic.text(BLUEPRINT));
    const { store, BRAINSTORM_SYSTEM } = await mount();
    answerAll();
    expect(store.getState().answers.compliance).toEqual(['gdpr']);
    click('Generate Blueprint →');
    await waitFor(() => expect(store.getState().status).toBe('preview'), { timeout: 10_000 });
    const body = fake.lastRequest('anthropic')!.body;
    expect(body.messages).toEqual([{ role: 'user', content: GOLDEN }]);
    expect(body.system).toBe(BRAINSTORM_SYSTEM);
    expect(body.max_tokens).toBe(6000);
    expect(fake.attempts('anthropic')).toBe(1);
    expect(store.getState().blueprint).toBe(BLUEPRINT);
    const view = screen.getByTestId('markdown-view');
    expect([...view.querySelectorAll('h2')].map((h) => h.textContent)).toEqual(["What we're building", 'Stack']);
    expect(within(view).getByText('allowance').tagName).toBe('STRONG');
    expect(screen.getByTestId('brainstorm-subtitle')).toHaveTextContent('Review your Blueprint');
  });

  it('Cancel during a stalled stream goes back to question 10 with the answers kept, and closes the connection', async () => {
    fake.script('anthropic', stallAfter('## What we are building\n\nA stalled Blueprint that never ends', 6));
    const { store } = await mount();
    answerAll();
    const answers = store.getState().answers;
    click('Generate Blueprint →');
    expect(screen.queryByRole('button', { name: 'Close (esc)' })).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByRole('dialog', { name: 'Brainstorm' }).parentElement!);
    expect(store.getState().status).toBe('generating');
    await waitFor(() => expect(store.getState().blueprint).not.toBe(''), { timeout: 10_000 });
    click('Cancel');
    expect(store.getState()).toMatchObject({ status: 'questioning', idx: 9, answers, blueprint: '' });
    expect(screen.getByRole('button', { name: 'Generate Blueprint →' })).toBeEnabled();
    await fake.waitFor((reqs) => reqs.length === 1 && reqs[0].aborted, 5000);
    // No late chunk of the cancelled stream reaches the store.
    await new Promise((r) => setTimeout(r, 300));
    expect(store.getState()).toMatchObject({ status: 'questioning', blueprint: '' });
  });

  it("React's development double mount sends one request, none aborted", async () => {
    fake.script('anthropic', anthropic.text(BLUEPRINT));
    const { store } = await mount({ strict: true });
    act(() => store.getState().goTo(9));
    act(() => store.getState().next());
    await waitFor(() => expect(store.getState().status).toBe('preview'), { timeout: 10_000 });
    expect(fake.requests.filter((r) => r.route === 'anthropic').map((r) => r.aborted)).toEqual([false]);
  });

  it.each<[string, (store: Awaited<ReturnType<typeof mount>>) => void]>([
    ['the modal unmounts', ({ utils }) => utils.unmount()],
    ['the status leaves "generating"', ({ store }) => store.getState().setError('left')],
  ])('a stalled generation is aborted when %s', async (_, leave) => {
    fake.script('anthropic', stallAfter('## What we are building\n\nA stalled Blueprint that never ends', 6));
    const mounted = await mount();
    act(() => mounted.store.getState().goTo(9));
    act(() => mounted.store.getState().next());
    await fake.waitFor((reqs) => reqs.length === 1, 5000);
    act(() => leave(mounted));
    await fake.waitFor((reqs) => reqs[0].aborted, 5000);
    expect(mounted.store.getState().blueprint).toBe('');
  });

  it('a partial stream then an error shows the error, and Retry previews the partial text', async () => {
    const text = "## What we're building\n\nHalf of a Blueprint, then the vendor failed";
    fake.script(
      'anthropic',
      anthropic.midStreamError({ blocks: [{ type: 'text', text }] }, { keep: 3 + 8, message: 'Overloaded right now' }),
    );
    const { store } = await mount();
    answerAll();
    click('Generate Blueprint →');
    await waitFor(() => expect(store.getState().status).toBe('error'), { timeout: 10_000 });
    // Eight deltas of four characters arrived before the error, shown or not yet.
    expect(screen.getByRole('alert')).toHaveTextContent('Brainstorm hit a snag');
    expect(screen.getByRole('alert')).toHaveTextContent('Overloaded right now');
    const partial = text.slice(0, 32);
    expect(store.getState().blueprint).toBe(partial);
    click('Retry');
    expect(store.getState().status).toBe('preview');
    const view = screen.getByTestId('markdown-view');
    expect([...view.children].map((el) => [el.tagName, el.textContent])).toEqual([
      ['H2', "What we're building"],
      ['P', 'Half of'],
    ]);
    expect(fake.attempts('anthropic')).toBe(1);
  });

  it('Retry with nothing streamed generates again', async () => {
    fake.script('anthropic', anthropic.error(400, 'bad request'), anthropic.text(BLUEPRINT));
    const { store } = await mount();
    answerAll();
    click('Generate Blueprint →');
    await waitFor(() => expect(store.getState().status).toBe('error'), { timeout: 10_000 });
    click('Retry');
    await waitFor(() => expect(store.getState().status).toBe('preview'), { timeout: 10_000 });
    expect(store.getState().blueprint).toBe(BLUEPRINT);
    expect(fake.attempts('anthropic')).toBe(2);
  });

  it('saving without a workspace shows the notice strip and the toast, and writes nothing', async () => {
    const { store, toasts } = await mount();
    act(() => store.getState().setBlueprint(BLUEPRINT));
    click('Save to .velmar/blueprint.md');
    const strip = await screen.findByTestId('brainstorm-notice');
    expect(strip).toHaveTextContent('No workspace open');
    expect(strip).toHaveTextContent('Open a folder first — Brainstorm needs somewhere to save the Blueprint.');
    expect(within(strip).getByRole('button', { name: 'Open a folder…' })).toBeInTheDocument();
    expect(toasts.getState().toasts.map((t) => [t.tone, t.title])).toEqual([['danger', 'No workspace open']]);
    expect(store.getState().status).toBe('preview');
    fireEvent.click(within(strip).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('brainstorm-notice')).toBeNull();
  });

  it('saves the Blueprint into the workspace through the host, replacing an older one', async () => {
    const { store, toasts } = await mount({ workspace: true });
    await host!.request('create_dir', { path: `${host!.root}/.velmar` });
    await host!.request('write_file_atomic', { path: `${host!.root}/.velmar/blueprint.md`, contents: 'old' });
    act(() => store.getState().setBlueprint(BLUEPRINT));
    click('Edit before saving');
    fireEvent.change(screen.getByRole('textbox', { name: 'Blueprint' }), { target: { value: `${BLUEPRINT}edited\n` } });
    click('Done editing');
    click('Save to .velmar/blueprint.md');
    await waitFor(() => expect(store.getState().status).toBe('saved'));
    expect(readFileSync(join(host!.root, '.velmar/blueprint.md'), 'utf8')).toBe(`${BLUEPRINT}edited\n`);
    expect(toasts.getState().toasts.at(-1)).toMatchObject({
      tone: 'ok',
      title: 'Blueprint saved',
      body: 'Wrote .velmar/blueprint.md. Every /plan and /fix now reads it as context.',
    });
    expect(screen.getByTestId('brainstorm-subtitle')).toHaveTextContent('Saved to .velmar/blueprint.md');
    click('Done');
    expect(store.getState().status).toBe('closed');
  });

  it('a .velmar linked outside the workspace fails the save with the host text, and Retry returns to the preview', async () => {
    const { store } = await mount({ workspace: true });
    const outside = mkdtempSync(join(tmpdir(), 'velmar-outside-'));
    try {
      symlinkSync(outside, join(host!.root, '.velmar'));
      act(() => store.getState().setBlueprint(BLUEPRINT));
      click('Save to .velmar/blueprint.md');
      await waitFor(() => expect(store.getState().status).toBe('error'));
      expect(store.getState().error).toMatch(/^Couldn't save Blueprint: .*escapes workspace/);
      expect(existsSync(join(outside, 'blueprint.md'))).toBe(false);
      click('Retry');
      expect(store.getState()).toMatchObject({ status: 'preview', blueprint: BLUEPRINT });
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });

  it('a press on the backdrop closes the intro, a press inside the panel does not', async () => {
    const { store } = await mount();
    fireEvent.mouseDown(screen.getByText(/Ten questions\. About five minutes\./));
    expect(store.getState().status).toBe('intro');
    fireEvent.mouseDown(screen.getByRole('dialog', { name: 'Brainstorm' }).parentElement!);
    expect(store.getState().status).toBe('closed');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Start over asks first and, on yes, empties the interview', async () => {
    const { store } = await mount();
    act(() => {
      store.getState().setAnswer('user_job', 'x');
      store.getState().setBlueprint(BLUEPRINT);
    });
    const ask = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    click('Start over');
    expect(store.getState().status).toBe('preview');
    click('Start over');
    expect(ask).toHaveBeenCalledWith(
      'Discard this Blueprint and start the interview over? Your previous answers will be cleared.',
    );
    expect(store.getState()).toMatchObject({ status: 'intro', answers: {}, blueprint: '' });
    expect(screen.getByRole('button', { name: 'Begin' })).toBeInTheDocument();
  });

  it('walks the question view: validity gates Next, the step bar reaches only answered or earlier questions, Resume starts at 1', async () => {
    const { store } = await mount();
    click('Begin');
    expect(screen.getByRole('button', { name: '← Back' })).toBeDisabled();
    expect(screen.getByText('9 more after this')).toBeInTheDocument();
    type('   ');
    expect(screen.getByRole('button', { name: 'Next →' })).toBeDisabled();
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter', ctrlKey: true });
    expect(store.getState().idx).toBe(0);
    type('job');
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter', ctrlKey: true });
    expect(store.getState().idx).toBe(1);
    const segment = (n: number) => screen.getByRole('button', { name: new RegExp(`^Q${n}: `) });
    fireEvent.click(segment(5));
    expect(store.getState().idx).toBe(1);
    fireEvent.click(segment(1));
    expect(store.getState().idx).toBe(0);
    expect(screen.getByTestId('brainstorm-counter')).toHaveTextContent('1 / 10');
    act(() => store.getState().goTo(4));
    expect(screen.getByRole('button', { name: 'Next →' })).toBeEnabled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(store.getState().status).toBe('closed');
    act(() => store.getState().open());
    click('Resume');
    expect(store.getState()).toMatchObject({ status: 'questioning', idx: 0 });
    expect(screen.getByRole('textbox')).toHaveValue('job');
  });
  it('a Blueprint of a megabyte types out its first part only, then shows its cut with all of it behind Show all', async () => {
    const section = "## Part\n\nThe household's chores, the allowance and **who** pays it, line after line.\n\n";
    const text = section.repeat(Math.ceil(1_000_000 / section.length));
    fake.script(
      'anthropic',
      anthropic.stream({ blocks: [{ type: 'text', text, pieces: text.match(/[^]{1,4096}/g)! }] }),
    );
    const { store } = await mount();
    answerAll();
    // The pacer's clock only: the stream itself runs on real sockets and timers.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    try {
      click('Generate Blueprint →');
      let paced = 0;
      while (store.getState().status === 'generating' && paced < 600_000) {
        await act(() => vi.advanceTimersByTimeAsync(500));
        paced += 500;
        await act(() => new Promise((r) => setTimeout(r, 5)));
      }
      // Typing the whole megabyte at 375 characters a second would take 45 minutes.
      expect(store.getState().status).toBe('preview');
      expect(paced).toBeLessThanOrEqual(Math.ceil(PACED_CHARS / 6) * 16 + 5000);
    } finally {
      vi.useRealTimers();
    }
    expect(store.getState().blueprint).toBe(text);
    const cut = screen.getByTestId('blueprint-cut');
    expect(cut).toHaveAttribute('data-full-length', String(text.length));
    const shown = () => screen.getByTestId('blueprint-text');
    expect(shown().textContent!.length).toBeLessThanOrEqual(TEXT_CUT);
    expect(screen.getAllByTestId('markdown-view')).toHaveLength(1);
    click('Show all');
    await waitFor(() => expect(cut).toHaveTextContent(`All ${text.length.toLocaleString('en-US')} characters shown`), {
      timeout: 20_000,
    });
    expect(screen.getAllByTestId('markdown-view').length).toBeGreaterThan(text.length / TEXT_CUT);
    expect(shown().querySelectorAll('h2')).toHaveLength(text.length / section.length);
  }, 60_000);
});
