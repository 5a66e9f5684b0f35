// Genesis against the loopback fake provider through the real Anthropic adapter and the real pacer:
// stage 2 (four roles at once) against the longest of them alone, a role with the pacer against
// its raw events, and the run view's render cost per store update with four 24,000-character
// outputs against one (React in jsdom). Ratios in one run.
//   npx vite-node bench/genesis.bench.tsx [runs]
import { cpus, loadavg } from 'node:os';
import { JSDOM } from 'jsdom';

const runs = Number(process.argv.slice(2).filter((a) => a !== '--')[0] ?? 3);

const dom = new JSDOM('<!doctype html><div id="root"></div>', { pretendToBeVisual: true, url: 'http://localhost/' });
Object.assign(globalThis, { window: dom.window, document: dom.window.document, navigator: dom.window.navigator });
for (const name of ['HTMLElement', 'Node', 'Element', 'MutationObserver', 'getComputedStyle', 'requestAnimationFrame', 'cancelAnimationFrame'] as const) {
  (globalThis as Record<string, unknown>)[name] ??= (dom.window as unknown as Record<string, unknown>)[name];
}
(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

// @ts-expect-error: a plain JavaScript module of the test servers
const { startFakeProvider } = await import('../test/fake-provider/server.mjs');
const { createElement } = await import('react');
const { act } = await import('react');
const { createRoot } = await import('react-dom/client');
const { AnthropicProvider } = await import('../src/ai/anthropicProvider');
const { providerRegistry } = await import('../src/ai/providerRegistry');
const { connectRoutingSources, resolveAgentSlot } = await import('../src/ai/routing');
const { runGenesisAgent } = await import('../src/genesis/pipeline');
const { GENESIS_PROMPTS } = await import('../src/genesis/prompts');
const { GenesisRunView } = await import('../src/genesis/GenesisRunView');
const { useGenesisStore } = await import('../src/genesis/useGenesisStore');
const { rolesOfStage } = await import('../src/genesis/roles');

const fake = await startFakeProvider();
providerRegistry.register(new AnthropicProvider(`sk-ant-bench-${'b'.repeat(32)}`, { baseURL: fake.anthropicBaseURL }));
// Every slot on the one configured vendor.
connectRoutingSources({ user: () => ({ apiKeys: { anthropic: null, openai: null }, models: { anthropic: 'claude-bench', openai: 'gpt-bench' }, agentRouting: {} }) });

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms: number) => `${ms.toFixed(0)} ms`;
console.log(`cpus ${cpus().length}, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}; median of ${runs} runs`);

// ---- Stage 2 in parallel against its longest role alone ----
// Each role streams at its own pace, so their lengths differ as real ones do.
const STAGE2 = rolesOfStage(2);
const answerOf = (i: number) => ({ text: `## Section ${i}\n` + 'word '.repeat(60 + 30 * i), chunk: 20, delayMs: 10 + 5 * i, repeat: true });
fake.scriptRoles(Object.fromEntries(STAGE2.map((r, i) => [`genesis:${r}`, answerOf(i)])));
useGenesisStore.getState().startPipeline();

async function timed(f: () => Promise<unknown>) {
  const t = performance.now();
  await f();
  return performance.now() - t;
}
const alone: number[][] = STAGE2.map(() => []);
const together: number[] = [];
for (let k = 0; k < runs; k++) {
  for (const [i, role] of STAGE2.entries()) alone[i].push(await timed(() => runGenesisAgent(role, 'go')));
  together.push(await timed(() => Promise.all(STAGE2.map((role) => runGenesisAgent(role, 'go')))));
}
const longest = Math.max(...alone.map(median));
console.log('\nstage 2: four roles at once against the longest alone (goal: near 1x)');
STAGE2.forEach((r, i) => console.log(`  ${r.padEnd(9)} alone ${fmt(median(alone[i]))}`));
console.log(`  all four together ${fmt(median(together))}  ratio ${(median(together) / longest).toFixed(2)}x`);

// ---- The pacer against raw event consumption ----
console.log('\npacer against raw events: the difference should be about characters / 375 s');
for (const chars of [1000, 4000]) {
  const text = 'x'.repeat(chars);
  fake.reset();
  fake.scriptRoles({ 'genesis:qa': { text, chunk: 500, repeat: true } });
  const paced: number[] = [];
  const raw: number[] = [];
  for (let k = 0; k < runs; k++) {
    paced.push(await timed(() => runGenesisAgent('qa', 'go')));
    raw.push(
      await timed(async () => {
        const slot = resolveAgentSlot('qa');
        let got = 0;
        for await (const e of slot.providerInstance.stream({ system: GENESIS_PROMPTS.qa, messages: [{ role: 'user', content: 'go' }], model: slot.model, maxTokens: 6000 })) {
          if (e.kind === 'text') got += e.text.length;
        }
        if (got !== chars) throw new Error(`raw got ${got} of ${chars}`);
      }),
    );
  }
  const diff = median(paced) - median(raw);
  console.log(
    `  ${String(chars).padStart(5)} chars: paced ${fmt(median(paced))}, raw ${fmt(median(raw))}, difference ${fmt(diff)} against ${fmt((chars / 375) * 1000)} (ratio ${(diff / ((chars / 375) * 1000)).toFixed(2)})`,
  );
}

// ---- Run-view render cost per store update ----
const container = document.getElementById('root')!;
const root = createRoot(container);
await act(async () => root.render(createElement(GenesisRunView)));

async function perUpdate(bigRoles: number): Promise<number> {
  const big = 'line of model output that fills the box\n'.repeat(600).slice(0, 24000);
  act(() => {
    useGenesisStore.getState().startPipeline();
    useGenesisStore.setState((s) => {
      const agents = { ...s.agents };
      for (const role of STAGE2.slice(0, bigRoles)) agents[role] = { status: 'running', output: big, startedAt: Date.now() };
      return { agents };
    });
  });
  const updates = 300;
  const t = performance.now();
  for (let i = 0; i < updates; i++) act(() => useGenesisStore.getState().appendAgentOutput(STAGE2[0], 'abcdef'));
  return (performance.now() - t) / updates;
}
const one: number[] = [];
const four: number[] = [];
await perUpdate(1);
for (let k = 0; k < runs; k++) {
  one.push(await perUpdate(1));
  four.push(await perUpdate(4));
}
console.log('\nrun view: render cost per store update (a 6-character chunk to one running role)');
console.log(`  one 24,000-character output ${median(one).toFixed(3)} ms, four ${median(four).toFixed(3)} ms, ratio ${(median(four) / median(one)).toFixed(2)}x`);

act(() => root.unmount());
await fake.close();
process.exit(0);
