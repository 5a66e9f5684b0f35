// A conversation of 300 cards holding about 20 MB (patch cards carrying whole files, test results
// with long outputs), saved and restored through the real test host (conversation_save and
// conversation_load over the page's channel), against python3's json dump (indent 2, sorted keys,
// as the host writes it) and load of the same list; then the time from the restore's call to the
// message list's first render of the restored cards (React in jsdom: DOM work, no layout or paint).
//   npx vite-node bench/chat_conversation.bench.tsx [cards] [megabytes] [runs]
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { JSDOM } from 'jsdom';

const args = process.argv.slice(2).filter((a) => a !== '--');
const cards = Number(args[0] ?? 300);
const megabytes = Number(args[1] ?? 20);
const runs = Number(args[2] ?? 5);

const dom = new JSDOM('<!doctype html><div id="root"></div>', { pretendToBeVisual: true });
Object.assign(globalThis, { window: dom.window, document: dom.window.document, navigator: dom.window.navigator });
for (const name of ['HTMLElement', 'Node', 'Element', 'MutationObserver', 'getComputedStyle', 'requestAnimationFrame', 'cancelAnimationFrame'] as const) {
  (globalThis as Record<string, unknown>)[name] ??= (dom.window as unknown as Record<string, unknown>)[name];
}

const { startRealHost } = await import('../src/test/realHost');
const host = await startRealHost({ files: {} });

function conversation(): unknown[] {
  const perCard = Math.floor((megabytes * 1024 * 1024) / cards);
  const body = (n: number, seed: number) => {
    const lines: string[] = [];
    let size = 0;
    for (let i = 0; size < n; i++) {
      const l = `export const value${seed}_${i} = compute(${i}, "item ${(i * 31) % 97}"); // "quoted" \\ and ünïcode`;
      lines.push(l);
      size += l.length + 1;
    }
    return lines.join('\n');
  };
  const list: unknown[] = [];
  for (let i = 0; i < cards; i++) {
    const id = `m${String(i).padStart(20, '0')}`;
    if (i % 3 === 0) {
      list.push({ id, role: 'user', content: `/plan step ${i}`, card: undefined });
      list.push({
        id: `${id}p`,
        role: 'assistant',
        content: '',
        card: {
          kind: 'patch',
          data: {
            patch: { id: `p${i}`, conversationId: 'c', origin: 'openai', ops: [{ kind: 'update', path: `src/f${i}.ts`, content: body(perCard * 2, i) }], summary: 's' },
            state: i % 2 ? 'applied' : 'rejected',
            deletionFindings: [],
          },
        },
      });
    } else if (i % 3 === 1) {
      const out = body(perCard / 2, i);
      list.push({ id, role: 'assistant', content: '', card: { kind: 'test_result', data: { command: 'npm test', passed: false, exit_code: 1, tail: out.slice(-2000), stdout: out, stderr: out.slice(0, 1000) } } });
    } else {
      list.push({ id, role: 'assistant', content: '', card: { kind: 'review', data: { review: { id: `r${i}`, patchId: `p${i}`, verdict: 'needs_changes', comments: body(perCard / 2, i) } } } });
    }
  }
  return list.filter((m) => (m as { card?: unknown }).card !== undefined || (m as { role: string }).role === 'user').map((m) => JSON.parse(JSON.stringify(m)));
}

try {
  const { conversationStorage } = await import('../src/bootstrap/storage');
  const { useChatStore } = await import('../src/chat/useChatStore');
  const { MessageList } = await import('../src/chat/components/MessageList');
  const { createElement } = await import('react');
  const { createRoot } = await import('react-dom/client');
  const { flushSync } = await import('react-dom');

  const list = conversation();
  const json = JSON.stringify(list);
  const cardCount = list.filter((m) => (m as { card?: unknown }).card).length;
  console.log(`cpus ${cpus().length}, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`conversation: ${list.length} messages, ${cardCount} cards, ${(json.length / 1048576).toFixed(1)} MB as compact JSON`);

  const listFile = join(host.base, 'list.json');
  writeFileSync(listFile, json);
  const py = (op: 'dump' | 'load') =>
    Number(
      execFileSync('python3', [
        '-c',
        `import json,sys,time
l=json.load(open(sys.argv[1]))
t=time.perf_counter()
if sys.argv[2]=='dump':
  with open(sys.argv[3],'w') as f: json.dump(l,f,indent=2,sort_keys=True,ensure_ascii=False)
else:
  json.load(open(sys.argv[3]))
print((time.perf_counter()-t)*1000)`,
        listFile,
        op,
        join(host.base, 'py.json'),
      ]).toString(),
    );

  const root = host.root;
  const handlers = { onApprovePlan() {}, onRejectPlan() {}, onApplyPatch() {}, onRejectPatch() {}, onRevertCheckpoint() {}, onExplainFailure() {}, onPickDebugFix() {} };
  const container = document.getElementById('root')!;
  const time = async (fn: () => unknown) => {
    const t = performance.now();
    await fn();
    return performance.now() - t;
  };

  const rows: Record<string, number[]> = { save: [], load: [], pySave: [], pyLoad: [], firstRender: [] };
  py('dump');
  for (let r = 0; r < runs; r++) {
    rows.save.push(await time(() => conversationStorage.save(root, list as never)));
    rows.pySave.push(py('dump'));
    rows.load.push(await time(() => conversationStorage.load(root)));
    rows.pyLoad.push(py('load'));
    const reactRoot = createRoot(container);
    useChatStore.getState().reset();
    rows.firstRender.push(
      await time(async () => {
        const loaded = await conversationStorage.load(root);
        useChatStore.setState({ messages: loaded as never });
        flushSync(() => reactRoot.render(createElement(MessageList, { messages: useChatStore.getState().messages, handlers })));
      }),
    );
    if (container.querySelectorAll('[data-card-tone]').length !== cardCount) throw new Error('not every card rendered');
    reactRoot.unmount();
  }
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const f = (v: number) => `${v.toFixed(0)} ms`;
  console.log(`median of ${runs}:`);
  console.log(`  save   through the host ${f(median(rows.save))}   python3 json.dump ${f(median(rows.pySave))}   ratio ${(median(rows.save) / median(rows.pySave)).toFixed(2)}`);
  console.log(`  load   through the host ${f(median(rows.load))}   python3 json.load ${f(median(rows.pyLoad))}   ratio ${(median(rows.load) / median(rows.pyLoad)).toFixed(2)}`);
  console.log(`  restore to first render of ${cardCount} cards ${f(median(rows.firstRender))}`);
} finally {
  await host.stop();
}
