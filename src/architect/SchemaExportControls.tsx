import { clsx } from 'clsx';
import { useEffect, useRef, useState } from 'react';
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { FilePlusIcon, RefreshIcon } from '../ui/Icon';
import { showToast } from '../ui/useToastStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { architectServices } from './architectServices';
import {
  buildSchemaPatch,
  buildSyncPatch,
  PRISMA_SCHEMA_PATH,
  syncChangeList,
  syncPrismaSchema,
  type Patch,
} from './schemaExport';
import {
  generateSchemaFile,
  SCHEMA_FORMAT_DESCRIPTIONS,
  SCHEMA_FORMAT_LABELS,
  SCHEMA_FORMAT_PATHS,
  SCHEMA_FORMATS,
  type SchemaFormat,
} from './schemaGenerators';
import { useArchitectPanelStore } from './useArchitectPanelStore';
import { useArchitectStore } from './useArchitectStore';

const log = createLogger('schema-canvas');

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function chat() {
  const c = architectServices.chat;
  if (!c) throw new Error('The chat is not available to review the patch.');
  return c;
}

function post(status: { text: string; tone: string }, patch: Patch) {
  const c = chat();
  c.appendCard({ kind: 'status', data: status });
  c.appendCard({ kind: 'patch', data: { patch, state: 'pending' } });
}

export function GenerateFilesControl() {
  const [open, setOpen] = useState(false);
  const [format, setFormat] = useState<SchemaFormat>('prisma');
  const [path, setPath] = useState(SCHEMA_FORMAT_PATHS.prisma);
  const [typed, setTyped] = useState(false);
  const [running, setRunning] = useState(false);
  const ref = useRef<HTMLDivElement>(null);

  const show = () => {
    setFormat('prisma');
    setPath(SCHEMA_FORMAT_PATHS.prisma);
    setTyped(false);
    setOpen(true);
  };
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const generate = async () => {
    const target = path.trim();
    setRunning(true);
    try {
      const conversationId = chat().conversationId();
      const patch = await buildSchemaPatch({
        format,
        targetPath: target,
        doc: useArchitectStore.getState().doc,
        conversationId,
      });
      post({ text: `Architect → ${SCHEMA_FORMAT_LABELS[format]} → ${target}`, tone: 'info' }, patch);
      showToast({ tone: 'ok', title: 'Schema patch ready', body: `Review in chat to apply ${target}.` });
      setOpen(false);
      useArchitectPanelStore.getState().close();
    } catch (e) {
      log.warn('schema codegen failed', e);
      showToast({ tone: 'danger', title: "Couldn't generate schema", body: message(e) });
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="relative" ref={ref}>
      <button
        className="flex items-center gap-1 rounded bg-accent px-2 py-1 text-xs text-white hover:opacity-90"
        title="Generate schema files into the project"
        onClick={() => (open ? setOpen(false) : show())}
      >
        <FilePlusIcon size={12} />
        Generate Files
      </button>
      {open && (
        <div
          role="dialog"
          aria-label="Generate schema files"
          className="absolute right-0 top-full z-20 mt-1.5 w-80 rounded-md border border-edge bg-bg-1 shadow-xl"
        >
          <div className="border-b border-edge px-3 py-2 text-xs font-semibold text-ink-0">Generate schema files</div>
          <div role="listbox" className="max-h-60 overflow-y-auto py-1">
            {SCHEMA_FORMATS.map((f) => (
              <button
                key={f}
                role="option"
                aria-selected={f === format}
                className="flex w-full items-start gap-2 px-3 py-1.5 text-left hover:bg-bg-2"
                onClick={() => {
                  setFormat(f);
                  if (!typed) setPath(SCHEMA_FORMAT_PATHS[f]);
                }}
              >
                <span
                  className={clsx(
                    'mt-0.5 h-3 w-3 shrink-0 rounded-full border border-accent',
                    f === format && 'bg-accent',
                  )}
                />
                <span>
                  <span className="block text-xs font-semibold text-ink-0">{SCHEMA_FORMAT_LABELS[f]}</span>
                  <span className="block text-[10px] text-ink-2">{SCHEMA_FORMAT_DESCRIPTIONS[f]}</span>
                </span>
              </button>
            ))}
          </div>
          <label className="block px-3 py-2 text-[11px] text-ink-1">
            Target path
            <input
              className="mt-1 w-full rounded border border-edge bg-bg-0 px-2 py-1 font-mono text-xs text-ink-0 outline-none focus:border-accent"
              placeholder="e.g. prisma/schema.prisma"
              spellCheck={false}
              value={path}
              onChange={(e) => {
                setTyped(true);
                setPath(e.target.value);
              }}
            />
            <span className="mt-1 block text-[10px] text-ink-2">
              Existing file → an update patch (preservation-guard runs). New file → create.
            </span>
          </label>
          <div className="flex justify-end gap-2 border-t border-edge px-3 py-2">
            <button className="rounded px-2 py-1 text-xs text-ink-1 hover:bg-bg-2" onClick={() => setOpen(false)}>
              Cancel
            </button>
            <button
              className="rounded bg-accent px-2 py-1 text-xs text-white disabled:opacity-50"
              disabled={running || !path.trim()}
              onClick={() => void generate()}
            >
              {running ? 'Generating…' : 'Generate'}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

export function SyncToSourceButton() {
  const [running, setRunning] = useState(false);
  const sync = async () => {
    const root = useWorkspaceStore.getState().root;
    if (!root) {
      showToast({ tone: 'warn', title: 'No workspace open' });
      return;
    }
    setRunning(true);
    try {
      const file = `${root.replace(/\/+$/, '')}/${PRISMA_SCHEMA_PATH}`;
      if (!(await hostCommands.pathExists(file).catch(() => false))) {
        showToast({
          tone: 'info',
          title: 'No prisma/schema.prisma found',
          body: 'Use Generate Files to create one from the canvas.',
        });
        return;
      }
      const text = await hostCommands.readFile(file);
      const { newText, summary } = syncPrismaSchema(text, useArchitectStore.getState().doc);
      if (newText === text) {
        showToast({ tone: 'ok', title: 'Schema already in sync', body: 'No changes to write back.' });
        return;
      }
      const changes = syncChangeList(summary);
      const conversationId = chat().conversationId();
      const patch = await buildSyncPatch({
        targetPath: PRISMA_SCHEMA_PATH,
        content: newText,
        conversationId,
        summary: `Architect → reverse-sync → ${PRISMA_SCHEMA_PATH} · ${changes}`,
      });
      const dropped = summary.dropped.length;
      post({ text: `Sync to source → ${PRISMA_SCHEMA_PATH} · ${changes}`, tone: dropped ? 'warn' : 'info' }, patch);
      showToast(
        dropped
          ? {
              tone: 'warn',
              title: 'Schema sync patch ready',
              body: `Review in chat — ${dropped} model${dropped === 1 ? '' : 's'} will be removed.`,
            }
          : { tone: 'ok', title: 'Schema sync patch ready', body: `Review in chat to apply ${PRISMA_SCHEMA_PATH}.` },
      );
      useArchitectPanelStore.getState().close();
    } catch (e) {
      log.warn('schema reverse-sync failed', e);
      showToast({ tone: 'danger', title: "Couldn't sync to source", body: message(e) });
    } finally {
      setRunning(false);
    }
  };
  return (
    <button
      className="flex items-center gap-1 rounded border border-edge px-2 py-1 text-xs text-ink-1 hover:bg-bg-2 disabled:opacity-50"
      title="Write canvas changes back into prisma/schema.prisma (preserves datasource + generator)"
      disabled={running}
      onClick={() => void sync()}
    >
      <RefreshIcon size={12} />
      {running ? 'Syncing…' : 'Sync to source'}
    </button>
  );
}

const COPY_FORMATS: { name: string; format: SchemaFormat }[] = [
  { name: 'Prisma', format: 'prisma' },
  { name: 'SQL', format: 'sql' },
  { name: 'Markdown', format: 'markdown' },
];

export async function copyAs(name: string, format: SchemaFormat): Promise<void> {
  let text: string;
  try {
    text = generateSchemaFile(format, useArchitectStore.getState().doc);
  } catch (e) {
    showToast({ tone: 'danger', title: `Couldn't export ${name}`, body: message(e) });
    return;
  }
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    return;
  }
  showToast({ tone: 'ok', title: `Copied as ${name}`, body: `${text.split('\n').length} lines on your clipboard.` });
}

export function CopyAsButtons() {
  return (
    <>
      {COPY_FORMATS.map(({ name, format }) => (
        <button
          key={format}
          className="rounded border border-edge px-1.5 py-1 text-[11px] text-ink-1 hover:bg-bg-2"
          title={`Copy schema as ${name}`}
          onClick={() => void copyAs(name, format)}
        >
          Copy as {name}
        </button>
      ))}
    </>
  );
}
