// Monaco and everything that must be in place before the first editor mounts. Loaded on first
// use (it is most of the UI's code), never at start-up.
import { loader } from '@monaco-editor/react';
import * as monaco from 'monaco-editor';
import './monacoWorkers';

// Every editor uses the copy bundled with the UI; the loader never fetches one.
loader.config({ monaco });

// Once per page: setting these again restarts the TypeScript worker, with every model it holds.
for (const defaults of [
  monaco.languages.typescript.typescriptDefaults,
  monaco.languages.typescript.javascriptDefaults,
]) {
  defaults.setDiagnosticsOptions({ noSemanticValidation: true, noSyntaxValidation: false });
}

export { monaco };
