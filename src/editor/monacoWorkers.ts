// Monaco's language services run in workers bundled with the UI, so they load from the page's
// own origin under its policy (worker-src 'self' blob:) and nothing is fetched.
import EditorWorker from 'monaco-editor/esm/vs/editor/editor.worker?worker';
import CssWorker from 'monaco-editor/esm/vs/language/css/css.worker?worker';
import HtmlWorker from 'monaco-editor/esm/vs/language/html/html.worker?worker';
import JsonWorker from 'monaco-editor/esm/vs/language/json/json.worker?worker';
import TsWorker from 'monaco-editor/esm/vs/language/typescript/ts.worker?worker';

type WorkerClass = new () => Worker;

/** Monaco's worker labels; every label not listed runs the plain editor worker. */
export const WORKER_FOR_LABEL: Readonly<Record<string, WorkerClass>> = {
  json: JsonWorker,
  css: CssWorker,
  scss: CssWorker,
  less: CssWorker,
  html: HtmlWorker,
  handlebars: HtmlWorker,
  razor: HtmlWorker,
  typescript: TsWorker,
  javascript: TsWorker,
};

export function workerFor(label: string): Worker {
  const Chosen = Object.hasOwn(WORKER_FOR_LABEL, label) ? WORKER_FOR_LABEL[label] : EditorWorker;
  return new Chosen();
}

self.MonacoEnvironment = { getWorker: (_moduleId: string, label: string) => workerFor(label) };
