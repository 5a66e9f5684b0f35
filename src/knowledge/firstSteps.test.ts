import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { anthropic, roleOfSystem, startFakeProvider, type FakeProvider } from '../../test/fake-provider/server.mjs';
import { KEY_A } from '../ai/testing';
import { knowledgeHost, type RealHost } from './testHost';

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

async function open(files: Record<string, string> = {}, { key = true, dirs = [] as string[] } = {}) {
  const k = await knowledgeHost({ files, dirs });
  host = k.host;
  const { providerRegistry } = await import('../ai/providerRegistry');
  const { AnthropicProvider } = await import('../ai/anthropicProvider');
  providerRegistry.register(new AnthropicProvider(key ? KEY_A : undefined, { baseURL: fake.anthropicBaseURL }));
  const first = await import('./firstSteps');
  const chat = (await import('../chat/useChatStore')).useChatStore;
  const settings = (await import('../settings/useSettingsStore')).useSettingsStore;
  const toasts = (await import('../ui/useToastStore')).useToastStore;
  const { defaultModels } = await import('../ai/routing');
  return { ...k, first, chat, settings, toasts, model: defaultModels.anthropic };
}

const GOOD = {
  summary: 'A Node tool.',
  first_action: 'Install.',
  suggestions: [
    { title: 'Run it', detail: 'why', command: 'npm start' },
    { title: '', detail: 'dropped' },
    7,
    { title: 'No command', detail: 3 },
  ],
};
const cards = (chat: { getState(): { messages: { card?: { kind: string; data?: unknown } }[] } }) =>
  chat
    .getState()
    .messages.filter((m) => m.card)
    .map((m) => m.card!);

describe('detectBootstrapSteps', () => {
  it.each([
    [
      'node without modules, with .env.example',
      { 'package.json': '{}', '.env.example': '' },
      ['npm-install', 'env-setup'],
      'cp -n .env.example .env',
    ],
    ['only .env.sample', { '.env.sample': '' }, ['env-setup'], 'cp -n .env.sample .env'],
    ['a Pipfile and requirements.txt', { Pipfile: '', 'requirements.txt': '' }, ['pipenv-install'], 'pipenv install'],
    [
      'prisma with modules but no client, compose and a next dev script',
      {
        'package.json': '{"scripts":{"dev":"next dev"}}',
        'prisma/schema.prisma': '',
        'compose.yaml': '',
        'node_modules/x': '',
      },
      ['prisma-generate', 'docker-compose-up', 'prisma-db-push', 'dev-server'],
      'npx prisma generate',
    ],
    ['cargo and go', { 'Cargo.toml': '', 'go.mod': '' }, ['cargo-build', 'go-mod-download'], 'cargo build'],
  ])('%s', async (_, files, ids, firstCommand) => {
    const { host, first } = await open(files as Record<string, string>);
    const steps = await first.detectBootstrapSteps(host.root);
    expect(steps.map((s) => s.id)).toEqual(ids);
    expect(steps.find((s) => s.command === firstCommand)).toBeTruthy();
    if (ids.includes('env-setup'))
      expect(steps.find((s) => s.id === 'env-setup')!.detail).toContain(firstCommand.split(' ')[2]);
    if (ids.includes('dev-server'))
      expect(steps.find((s) => s.id === 'dev-server')!.detail).toBe(
        'Run Next.js in dev mode at http://localhost:3000.',
      );
  });
});

describe('buildFirstSteps against the fake provider', () => {
  it('sends the exact request: system text, 2048 tokens, the model, one user message', async () => {
    fake.script('anthropic', anthropic.text(JSON.stringify(GOOD)));
    const { host, first, model } = await open({ 'README.md': '# Tool\n' });
    const scan = {
      tool: 'typescript' as const,
      status: 'ok' as const,
      problems: [
        { file: 'a.ts', line: 3, col: 5, severity: 'error' as const, message: 'bad' },
        { file: 'b.ts', line: 0, col: 0, severity: 'warning' as const, message: 'meh' },
      ],
      detail: '',
      duration_ms: 1,
    };
    const welcome = await first.buildFirstSteps({ workspaceRoot: host.root, scan });
    const body = fake.lastRequest('anthropic')!.body as Record<string, unknown>;
    expect(body.system).toBe(first.WELCOME_SYSTEM);
    expect(body.max_tokens).toBe(2048);
    expect(body.model).toBe(model);
    expect(body).not.toHaveProperty('temperature');
    expect(body.messages).toEqual([
      {
        role: 'user',
        content:
          'DETECTED STACK: (none — no recognizable framework/config files)\n\nERROR SCAN (typescript): 1 errors, 1 warnings\n- [error] a.ts:3:5 — bad\n- [warning] b.ts — meh\n\nREADME:\n# Tool\n\n\nRECENT COMMITS: (none — not a git repo or empty history)\n\nProduce the welcome JSON described in the system prompt now.',
      },
    ]);
    expect(welcome).toEqual({
      summary: 'A Node tool.',
      first_action: 'Install.',
      suggestions: [
        { title: 'Run it', detail: 'why', command: 'npm start' },
        { title: 'No command', detail: '' },
      ],
      bootstrap_steps: [],
      problem_summary: { tool: 'typescript', error_count: 1, warning_count: 1, status: 'ok' },
    });
  });

  it('a role script answers the welcome by its own role', async () => {
    fake.scriptRoles({ welcome: [{ text: JSON.stringify(GOOD) }] });
    const { host, first } = await open();
    expect(roleOfSystem(first.WELCOME_SYSTEM)).toBe('welcome');
    expect((await first.buildFirstSteps({ workspaceRoot: host.root, scan: null }))?.summary).toBe('A Node tool.');
    expect(fake.unmatched).toEqual([]);
  });

  it.each([
    ['a fenced json reply', anthropic.text('```json\n' + JSON.stringify(GOOD) + '\n```'), 'A Node tool.'],
    ['a reply without summary', anthropic.text(JSON.stringify({ first_action: 'x' })), null],
    ['an HTTP 500', anthropic.error(500, 'down', { headers: { 'x-should-retry': 'false' } }), null],
    ['invalid JSON', anthropic.text('{"summary": "x",'), null],
  ])('%s', async (_, reply, summary) => {
    fake.script('anthropic', reply);
    const { host, first } = await open();
    const welcome = await first.buildFirstSteps({ workspaceRoot: host.root, scan: null });
    expect(welcome?.summary ?? null).toBe(summary);
  });

  it('a README linked outside the root is not sent; a long one is cut', async () => {
    const outside = mkdtempSync(join(tmpdir(), 'velmar-outside-'));
    try {
      writeFileSync(join(outside, 'README.md'), 'SECRET README');
      fake.script('anthropic', anthropic.text(JSON.stringify(GOOD)), anthropic.text(JSON.stringify(GOOD)));
      const { host, first } = await open({ 'readme.md': 'r'.repeat(5000) });
      symlinkSync(join(outside, 'README.md'), join(host.root, 'README.md'));
      await first.buildFirstSteps({ workspaceRoot: host.root, scan: null });
      const sent = JSON.stringify(fake.lastRequest('anthropic')!.body);
      expect(sent).not.toContain('SECRET');
      expect(sent).toContain(`README:\\n${'r'.repeat(2000)}\\n\\n... (truncated)`);
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });

  it('no key: a set-up card from the steps, or none at all', async () => {
    const { host, first } = await open({ 'package.json': '{}' }, { key: false });
    expect(await first.buildFirstSteps({ workspaceRoot: host.root, scan: null })).toMatchObject({
      summary: 'First-time setup needed before this project runs.',
      first_action: 'Install dependencies',
      suggestions: [],
    });
    rmSync(join(host.root, 'package.json'));
    expect(await first.buildFirstSteps({ workspaceRoot: host.root, scan: null })).toBeNull();
    expect(fake.attempts('anthropic')).toBe(0);
  });
});

describe('runFirstSteps asks before running the project checker', () => {
  // A project-shipped tsc that leaves a marker: proof that project code ran.
  async function trustFixture() {
    const k = await open({ 'tsconfig.json': '{}', 'package.json': '{}' });
    const bin = join(k.host.root, 'node_modules/.bin');
    mkdirSync(bin, { recursive: true });
    const marker = join(k.host.base, 'ran-project-code');
    writeFileSync(join(bin, 'tsc'), `#!/bin/sh\ntouch ${marker}\necho "a.ts(1,1): error TS1: planted"\nexit 2\n`);
    chmodSync(join(bin, 'tsc'), 0o755);
    fake.setDefault('anthropic', anthropic.text(JSON.stringify(GOOD)));
    return { ...k, marker };
  }
  const question = (toasts: Awaited<ReturnType<typeof open>>['toasts']) =>
    new Promise<ReturnType<typeof toasts.getState>['toasts'][number]>((done) => {
      const check = () => {
        const t = toasts.getState().toasts.find((x) => x.action?.label === 'Run the check');
        if (t) done(t);
      };
      toasts.subscribe(check);
      check();
    });

  it('no marker before the answer; no builds the welcome without a scan', async () => {
    const { host, first, chat, settings, toasts, marker } = await trustFixture();
    const run = first.runFirstSteps(host.root);
    const ask = await question(toasts);
    expect(ask.body).toContain('npx --no-install tsc --noEmit --pretty false');
    expect(ask.body).toContain('runs code from this project');
    expect(existsSync(marker)).toBe(false);
    toasts.getState().dismiss(ask.id);
    await run;
    expect(existsSync(marker)).toBe(false);
    expect(cards(chat)).toEqual([
      { kind: 'first_steps', data: expect.objectContaining({ summary: 'A Node tool.', problem_summary: null }) },
    ]);
    expect(settings.getState().isWorkspaceOnboarded(host.root)).toBe(true);
  });

  it('no answer at all counts as no: the question expires and the welcome comes without a scan', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    try {
      const { host, first, chat, settings, toasts, marker } = await trustFixture();
      const run = first.runFirstSteps(host.root);
      const ask = await question(toasts);
      expect(ask.ttl_ms).toBe(first.CHECK_QUESTION_TTL_MS);
      expect(settings.getState().isWorkspaceOnboarded(host.root)).toBe(false);
      await vi.advanceTimersByTimeAsync(first.CHECK_QUESTION_TTL_MS);
      expect(toasts.getState().toasts.some((t) => t.id === ask.id)).toBe(false);
      await run;
      expect(existsSync(marker)).toBe(false);
      expect(cards(chat)).toEqual([
        { kind: 'first_steps', data: expect.objectContaining({ summary: 'A Node tool.', problem_summary: null }) },
      ]);
      expect(settings.getState().isWorkspaceOnboarded(host.root)).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('yes runs the scan; /analyze (force) runs it without asking', async () => {
    const { host, first, chat, toasts, marker } = await trustFixture();
    const run = first.runFirstSteps(host.root);
    const ask = await question(toasts);
    ask.action!.onClick();
    toasts.getState().dismiss(ask.id);
    await run;
    expect(existsSync(marker)).toBe(true);
    expect(cards(chat).at(-1)).toMatchObject({
      kind: 'first_steps',
      data: { problem_summary: { tool: 'typescript', error_count: 1 } },
    });
    rmSync(marker);
    await first.runFirstSteps(host.root, { force: true });
    expect(existsSync(marker)).toBe(true);
    expect(toasts.getState().toasts.filter((t) => t.action?.label === 'Run the check')).toEqual([]);
  });

  it('an onboarded workspace gets nothing unless forced', async () => {
    const { host, first, chat, settings } = await open();
    settings.getState().markWorkspaceOnboarded(host.root);
    await first.runFirstSteps(host.root);
    expect(chat.getState().messages).toEqual([]);
  });

  it('the real tsc of typescript 5 reports one error', async () => {
    const { host, first, chat } = await open({
      'tsconfig.json': JSON.stringify({
        compilerOptions: { strict: true, noEmit: true, types: [] },
        include: ['*.ts'],
      }),
      'a.ts': 'const n: number = "one";\nexport {};\n',
    });
    mkdirSync(join(host.root, 'node_modules/.bin'), { recursive: true });
    symlinkSync(resolve('node_modules/typescript'), join(host.root, 'node_modules/typescript'));
    symlinkSync('../typescript/bin/tsc', join(host.root, 'node_modules/.bin/tsc'));
    fake.setDefault('anthropic', anthropic.text(JSON.stringify(GOOD)));
    await first.runFirstSteps(host.root, { force: true });
    expect(JSON.stringify(fake.lastRequest('anthropic')!.body)).toContain(
      'ERROR SCAN (typescript): 1 errors, 0 warnings',
    );
    expect(cards(chat).at(-1)).toMatchObject({ data: { problem_summary: { error_count: 1, status: 'ok' } } });
  }, 60_000);
});
