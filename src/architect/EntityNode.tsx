import { Handle, Position, type Node, type NodeProps } from '@xyflow/react';
import { clsx } from 'clsx';
import { nanoid } from 'nanoid';
import { useEffect, useRef, useState, type InputHTMLAttributes } from 'react';
import { ChevronDownIcon, XIcon } from '../ui/Icon';
import { FIELD_TYPES, type FieldType, type SchemaEntity, type SchemaField } from './architectDoc';
import { useArchitectStore } from './useArchitectStore';

export const FIELD_TYPE_SHORT: Readonly<Record<FieldType, string>> = {
  string: 'str',
  text: 'txt',
  int: 'int',
  float: 'flt',
  boolean: 'bool',
  datetime: 'date',
  json: 'json',
  uuid: 'uuid',
};

export type EntityFlowNode = Node<{ entity: SchemaEntity }, 'entity'>;

export const newField = (): SchemaField => ({
  id: `fld_${nanoid(6)}`,
  name: 'newField',
  type: 'string',
  nullable: true,
  primary: false,
  unique: false,
});

function TypePicker({ value, onChange }: { value: FieldType; onChange: (t: FieldType) => void }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as globalThis.Node)) setOpen(false);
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
  return (
    <div className="nodrag relative" ref={ref}>
      <button
        className="flex w-[52px] items-center justify-between rounded border border-edge px-1 py-0.5 font-mono text-[10px] text-ink-1"
        title={value}
        onClick={() => setOpen((o) => !o)}
      >
        {FIELD_TYPE_SHORT[value] ?? value}
        <ChevronDownIcon size={10} className={clsx(open && 'rotate-180')} />
      </button>
      {open && (
        <div
          role="listbox"
          className="absolute right-0 top-full z-10 mt-1 min-w-[88px] rounded border border-edge bg-bg-1 py-1 shadow-lg"
        >
          {FIELD_TYPES.map((t) => (
            <button
              key={t}
              role="option"
              aria-selected={t === value}
              className={clsx(
                'flex w-full items-baseline gap-2 px-2 py-0.5 text-left hover:bg-bg-2',
                t === value ? 'text-accent' : 'text-ink-0',
              )}
              onClick={() => {
                onChange(t);
                setOpen(false);
              }}
            >
              <span className="font-mono text-[11px]">{FIELD_TYPE_SHORT[t]}</span>
              <span className="text-[9px] text-ink-2">{t}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function Toggle({ on, label, title, onClick }: { on: boolean; label: string; title: string; onClick: () => void }) {
  return (
    <button
      title={title}
      aria-pressed={on}
      className={clsx(
        'nodrag h-4 min-w-[18px] rounded px-0.5 text-[9px] font-semibold',
        on
          ? 'bg-accent text-white opacity-100'
          : 'border border-edge bg-transparent text-ink-2 opacity-25 group-hover/row:opacity-90',
      )}
      onClick={onClick}
    >
      {label}
    </button>
  );
}

const handleClass = '!h-2 !w-2 !border-0 !bg-accent';

type TextInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange'>;

/**
 * A text field over a value that comes back on a later render (the canvas hands its nodes new data
 * after the store changes): while focused it shows what was typed, so keys typed in between are
 * not dropped by a controlled value that is still the old one.
 */
function DraftInput({ value, onText, ...rest }: TextInputProps & { value: string; onText: (text: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      {...rest}
      value={draft ?? value}
      onChange={(e) => {
        setDraft(e.target.value);
        onText(e.target.value);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

export function EntityCard({ data }: NodeProps<EntityFlowNode>) {
  const { entity } = data;
  // The card shows the store's latest entity, so each edit merges with the previous one.
  const current = () =>
    useArchitectStore.getState().doc.schema.find((e) => (e as SchemaEntity)?.id === entity.id) as
      SchemaEntity | undefined;
  const write = (change: Partial<SchemaEntity>) => {
    const base = current() ?? entity;
    useArchitectStore.getState().upsertSchemaEntity({ ...base, ...change });
  };
  const fields = Array.isArray(entity.fields) ? entity.fields : [];
  const writeField = (id: string, change: Partial<SchemaField>) => {
    const base = current() ?? entity;
    write({
      fields: (Array.isArray(base.fields) ? base.fields : []).map((f) => (f?.id === id ? { ...f, ...change } : f)),
    });
  };
  return (
    <div className="w-[220px] rounded-md border border-edge bg-bg-1 text-xs shadow-md" data-testid="entity-card">
      <div className="flex items-center gap-1 rounded-t-md border-b border-edge bg-bg-chrome px-2 py-1.5">
        <span
          title="Drag to move"
          aria-label="Drag handle"
          className="cursor-grab select-none text-[10px] leading-none text-ink-2"
        >
          ⋮⋮
        </span>
        <DraftInput
          className="nodrag min-w-0 flex-1 bg-transparent font-semibold text-ink-0 outline-none"
          placeholder="EntityName"
          aria-label="Entity name"
          value={entity.name}
          onText={(name) => write({ name })}
        />
        <button
          className="nodrag rounded p-0.5 text-ink-2 hover:bg-bg-2 hover:text-danger"
          title="Delete entity"
          aria-label="Delete entity"
          onClick={() => useArchitectStore.getState().removeSchemaEntity(entity.id)}
        >
          <XIcon size={12} />
        </button>
      </div>
      <div className="py-1">
        {fields.map((f) => (
          <div key={f.id} className="group/row flex items-center gap-1 px-2 py-0.5" data-testid="field-row">
            <Toggle
              on={!!f.primary}
              label="PK"
              title="Primary key"
              onClick={() => writeField(f.id, { primary: !f.primary })}
            />
            <DraftInput
              className="nodrag min-w-0 flex-1 bg-transparent font-mono text-[11px] text-ink-0 outline-none"
              placeholder="fieldName"
              aria-label="Field name"
              value={f.name}
              onText={(name) => writeField(f.id, { name })}
            />
            <TypePicker value={f.type} onChange={(type) => writeField(f.id, { type })} />
            <Toggle
              on={!!f.nullable}
              label="?"
              title="Nullable"
              onClick={() => writeField(f.id, { nullable: !f.nullable })}
            />
            <Toggle on={!!f.unique} label="U" title="Unique" onClick={() => writeField(f.id, { unique: !f.unique })} />
            <button
              className="nodrag invisible rounded text-ink-2 hover:text-danger group-hover/row:visible"
              title="Remove field"
              aria-label="Remove field"
              onClick={() => write({ fields: (current()?.fields ?? fields).filter((x) => x?.id !== f.id) })}
            >
              <XIcon size={10} />
            </button>
          </div>
        ))}
        <button
          className="nodrag mx-2 mt-1 rounded px-1 py-0.5 text-[11px] text-accent hover:bg-bg-2"
          onClick={() =>
            write({ fields: [...(Array.isArray(current()?.fields) ? current()!.fields : fields), newField()] })
          }
        >
          Add field
        </button>
      </div>
      <Handle type="target" position={Position.Left} className={handleClass} />
      <Handle type="source" position={Position.Right} className={handleClass} />
    </div>
  );
}
