// A plain-chat answer of 2 MB from the loopback fake provider, streamed through the chat's own
// flow (runPlainChat: the Anthropic adapter, the chat store, the message list rendered by React in
// jsdom) against the same stream consumed by the vendor SDK alone.
//   npx vite-node bench/chat_stream.bench.tsx [megabytes] [piece-size] [runs]
import { cpus, loadavg } from 'node:os';
import { JSDOM } from 'jsdom';

const args = process.argv.slice(2).filter((a) => a !== '--');
const megabytes = Number(args[0] ?? 2);
const piece = Number(args[1] ?? 64);
const runs = Number(args[2] ?? 5);

const dom = new JSDOM('<!doctype html><div id="root"></div>', { pretendToBeVisual: true, url: 'http://localhost/' });
Object.assign(globalThis, { window: dom.window, document: dom.window.document, navigator: dom.window.navigator });
for (const name of ['HTMLElement', 'Node', 'Element', 'MutationObserver', 'getComputedStyle', 'requestAnimationFrame', 'cancelAnimationFrame'] as const) {
  (globalThis as Record<string, unknown>)[name] ??= (dom.window as unknown as Record<string, unknown>)[name];
}

// @ts-expect-error: a plain JavaScript module of the test servers
const { anthropic, startFakeProvider } = await import('../test/fake-provider/server.mjs');
const { default: Anthropic } = await import('@anthropic-ai/sdk');
const { createElement } = await import('react');
const { createRoot } = await import('react-dom/client');
const { registerProviders } = await import('../src/ai/routing');
const { providerRegistry } = await import('../src/ai/providerRegistry');
const { useChatStore } = await import('../src/chat/useChatStore');
const { runPlainChat } = await import('../src/chat/flows/plainChat');
const { MessageList } = await import('../src/chat/components/MessageList');

const line = 'The quick brown fox jumps over the lazy dog; then it reads src/app/page.tsx and explains it.\n';
const text = line.repeat(Math.ceil((megabytes * 1024 * 1024) / line.length)).slice(0, megabytes * 1024 * 1024);
const pieces: string[] = [];
for (let i = 0; i < text.length; i += piece) pieces.push(text.slice(i, i + piece));

const fake = await startFakeProvider();
const key = `sk-ant-bench-${'b'.repeat(32)}`;
const reply = () => anthropic.stream({ blocks: [{ type: 'text', text, pieces }] });

async function sdkAlone(): Promise<number> {
  fake.script('anthropic', reply());
  const client = new Anthropic({ apiKey: key, baseURL: fake.anthropicBaseURL, maxRetries: 0, dangerouslyAllowBrowser: true });
  const t = performance.now();
  let got = 0;
  const stream = client.messages.stream({ model: 'claude-3-5-haiku-20241022', max_tokens: 8192, messages: [{ role: 'user', content: 'go' }] });
  for await (const e of stream) if (e.type === 'content_block_delta' && e.delta.type === 'text_delta') got += e.delta.text.length;
  const ms = performance.now() - t;
  if (got !== text.length) throw new Error(`SDK got ${got} of ${text.length}`);
  return ms;
}

const handlers = { onApprovePlan() {}, onRejectPlan() {}, onApplyPatch() {}, onRejectPatch() {}, onRevertCheckpoint() {}, onExplainFailure() {}, onPickDebugFix() {} };
function Live() {
  return createElement(MessageList, { messages: useChatStore((s) => s.messages), handlers });
}

registerProviders();
const adapter = providerRegistry.get('anthropic');
adapter.setApiKey(key);
adapter.setBaseURL(fake.anthropicBaseURL);
useChatStore.getState().setMode('anthropic');

let renders = 0;
async function throughChat(): Promise<{ ms: number; renders: number }> {
  fake.script('anthropic', reply());
  useChatStore.getState().reset();
  const container = document.getElementById('root')!;
  const root = createRoot(container);
  root.render(createElement(Live));
  await new Promise((r) => setTimeout(r, 0));
  const observer = new dom.window.MutationObserver(() => (renders += 1));
  observer.observe(container, { subtree: true, characterData: true, childList: true });
  renders = 0;
  const t = performance.now();
  await runPlainChat('go');
  // The last chunk is shown once React has committed it.
  for (;;) {
    const shown = container.querySelector('[data-testid="message-text"]')?.textContent?.length ?? 0;
    if (shown === text.length) break;
    await new Promise((r) => setTimeout(r, 0));
  }
  const ms = performance.now() - t;
  observer.disconnect();
  root.unmount();
  return { ms, renders };
}

try {
  console.log(`cpus ${cpus().length}, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`answer: ${(text.length / 1048576).toFixed(1)} MB in ${pieces.length} pieces of ${piece} characters`);
  await sdkAlone();
  await throughChat();
  const sdk: number[] = [];
  const chat: number[] = [];
  let commits = 0;
  for (let r = 0; r < runs; r++) {
    sdk.push(await sdkAlone());
    const c = await throughChat();
    chat.push(c.ms);
    commits = c.renders;
  }
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  console.log(`median of ${runs}: SDK alone ${median(sdk).toFixed(0)} ms, through the chat store and message list ${median(chat).toFixed(0)} ms (${commits} DOM updates), ratio ${(median(chat) / median(sdk)).toFixed(2)}`);
} finally {
  await fake.close();
}
