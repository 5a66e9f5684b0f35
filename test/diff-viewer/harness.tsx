// A page for driving the diff viewer in headless Chromium; never part of the shipped UI.
import Editor, { loader } from '@monaco-editor/react';
import * as monaco from 'monaco-editor';
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/index.css';
import { DiffViewer } from '../../src/diff/DiffViewer';
import '../../src/editor/monacoWorkers';
import { defineThemes, useEditorTheme } from '../../src/editor/themes';
import { useSettingsStore } from '../../src/settings/useSettingsStore';

loader.config({ monaco });

const OLD = ['export function add(a: number, b: number) {', '  return a + b;', '}', '', 'export const zero = 0;', ''].join('\n');
const NEW = ['export function add(a: number, b: number): number {', '  return a + b;', '}', '', 'export const one = 1;', ''].join('\n');

let showEditor: () => void = () => {};
let showSecondDiff: () => void = () => {};

function CodePane() {
  const theme = useEditorTheme();
  return <Editor height={120} defaultValue={'const x = 1;\n'} language="typescript" theme={theme} beforeMount={defineThemes} />;
}

function Harness() {
  const [editor, setEditor] = useState(false);
  const [second, setSecond] = useState(false);
  showEditor = () => setEditor(true);
  showSecondDiff = () => setSecond(true);
  return (
    <div>
      <DiffViewer path="src/math/add.ts" oldText={OLD} newText={NEW} height={240} />
      {editor && (
        <div id="code-pane">
          <CodePane />
        </div>
      )}
      {second && (
        <div id="second-diff">
          <DiffViewer path="README.md" oldText={'# a\n'} newText={'# b\n'} height={120} />
        </div>
      )}
    </div>
  );
}

declare global {
  interface Window {
    harness: { setTheme(theme: 'light' | 'dark' | 'system'): void; showEditor(): void; showSecondDiff(): void };
  }
}

window.harness = {
  setTheme: (theme) => useSettingsStore.setState({ theme }),
  showEditor: () => showEditor(),
  showSecondDiff: () => showSecondDiff(),
};
createRoot(document.getElementById('root')!).render(<Harness />);
