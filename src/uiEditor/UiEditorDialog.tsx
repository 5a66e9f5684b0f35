// The Edit UI dialog: where the picked element lives, what it looks like, a few direct style
// edits, and the hand-over of the change to the Composer.
import { clsx } from 'clsx';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { PromptCoach } from '../agents/PromptCoach';
import { useComposerStore } from '../composer/useComposerStore';
import { WandIcon, XIcon } from '../ui/Icon';
import { hasCommandKey, isMacPlatform } from '../ui/keys';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import {
  DEFAULT_STYLE_KEYS,
  FONT_WEIGHTS,
  PIXEL_RANGES,
  PIXEL_STEP,
  buildUiScope,
  clampPixels,
  hasMapping,
  isColorInput,
  matchSites,
  nearestWeight,
  parseColorHex,
  parseFontWeight,
  parsePixels,
  quickEditRequest,
  shortenPath,
  siteKey,
  type QuickEditKey,
  type UiPick,
} from './uiEditorModel';

const enterLabel = () => (isMacPlatform() ? '⌘↩' : 'Ctrl+Enter');

type PixelKey = keyof typeof PIXEL_RANGES;

function Label({ text, pending }: { text: string; pending: boolean }) {
  return (
    <span className={clsx('flex items-center gap-1 text-[11px]', pending ? 'text-accent' : 'text-ink-2')}>
      {pending && <span className="h-1.5 w-1.5 rounded-full bg-accent" />}
      {text}
    </span>
  );
}

export function PixelStepper({
  label,
  value,
  range,
  pending,
  onChange,
}: {
  label: string;
  value: number;
  range: { min: number; max: number };
  pending: boolean;
  onChange: (v: string) => void;
}) {
  const set = (n: number) => onChange(`${clampPixels(n, range)}px`);
  return (
    <div className="flex flex-col gap-1" data-testid={`stepper-${label}`}>
      <Label text={label} pending={pending} />
      <div className="flex items-center gap-1">
        <button
          type="button"
          title="-4px"
          className="rounded border border-edge px-2 text-ink-0 hover:bg-bg-2"
          onClick={() => set(value - PIXEL_STEP)}
        >
          −
        </button>
        <input
          aria-label={label}
          className="w-16 rounded border border-edge bg-bg-inset px-1.5 py-0.5 font-mono text-xs text-ink-0"
          value={value}
          onChange={(e) => {
            const n = parseInt(e.target.value, 10);
            if (!Number.isNaN(n)) set(n);
          }}
        />
        <button
          type="button"
          title="+4px"
          className="rounded border border-edge px-2 text-ink-0 hover:bg-bg-2"
          onClick={() => set(value + PIXEL_STEP)}
        >
          +
        </button>
      </div>
    </div>
  );
}

function FontWeightPicker({
  value,
  pending,
  onChange,
}: {
  value: number;
  pending: boolean;
  onChange: (v: string) => void;
}) {
  const lit = nearestWeight(value);
  return (
    <div className="flex flex-col gap-1">
      <Label text="Font weight" pending={pending} />
      <div className="flex gap-1">
        {FONT_WEIGHTS.map((w) => (
          <button
            key={w}
            type="button"
            title={`font-weight: ${w}`}
            aria-pressed={w === lit}
            style={{ fontWeight: w }}
            className={clsx(
              'rounded border px-2 py-0.5 text-xs',
              w === lit ? 'border-accent bg-accent/15 text-accent' : 'border-edge text-ink-0 hover:bg-bg-2',
            )}
            onClick={() => onChange(String(w))}
          >
            {w}
          </button>
        ))}
      </div>
    </div>
  );
}

function ColorField({
  label,
  value,
  pending,
  onChange,
}: {
  label: string;
  value: string;
  pending: boolean;
  onChange: (v: string) => void;
}) {
  const swatch = /^#[0-9a-f]{6}$/i.test(value) ? value : '#000000';
  return (
    <div className="flex flex-col gap-1">
      <Label text={label} pending={pending} />
      <div className="flex items-center gap-1">
        <input
          type="color"
          title={`Pick ${label.toLowerCase()} color`}
          className="h-6 w-8 cursor-pointer rounded border border-edge bg-transparent"
          value={swatch}
          onChange={(e) => onChange(e.target.value)}
        />
        <input
          aria-label={`${label} color`}
          className="w-24 rounded border border-edge bg-bg-inset px-1.5 py-0.5 font-mono text-xs text-ink-0"
          value={value}
          onChange={(e) => {
            if (isColorInput(e.target.value)) onChange(e.target.value.trim());
          }}
        />
      </div>
    </div>
  );
}

function Heading({ children }: { children: ReactNode }) {
  return <div className="text-[10px] font-semibold uppercase tracking-wide text-ink-2">{children}</div>;
}

export function UiEditorDialog({ selection, onClose }: { selection: UiPick; onClose: () => void }) {
  const mapped = hasMapping(selection.source);
  const sites = useMemo(() => matchSites(selection), [selection]);
  const multi = sites.length >= 2;
  const [request, setRequest] = useState('');
  const [showAll, setShowAll] = useState(false);
  const [pending, setPending] = useState<Map<QuickEditKey, string>>(new Map());
  const [applyToAll, setApplyToAll] = useState(multi);
  const [chosen, setChosen] = useState<Set<string>>(() => new Set(sites.map((m) => siteKey(m.source))));
  const [showList, setShowList] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);

  const styles = selection.computed_styles;
  const current = useMemo(
    () => ({
      padding: parsePixels(styles.padding),
      margin: parsePixels(styles.margin),
      fontSize: parsePixels(styles['font-size']),
      borderRadius: parsePixels(styles['border-radius']),
      fontWeight: parseFontWeight(styles['font-weight']),
      color: parseColorHex(styles.color),
      backgroundColor: parseColorHex(styles['background-color']),
    }),
    [styles],
  );

  const setEdit = (key: QuickEditKey, value: string) =>
    setPending((p) => {
      const next = new Map(p);
      next.set(key, value);
      return next;
    });
  const px = (key: PixelKey) => (pending.has(key) ? parsePixels(pending.get(key)) : current[key]);
  const weight = pending.has('fontWeight') ? parseFontWeight(pending.get('fontWeight')) : current.fontWeight;
  const colour = (key: 'color' | 'backgroundColor') => pending.get(key) ?? current[key];

  const spreading = multi && applyToAll;
  const chosenCount = sites.filter((m) => chosen.has(siteKey(m.source))).length;
  const canHandOver = mapped && (!spreading || chosenCount >= 2);
  const canDescribe = canHandOver && request.trim() !== '';

  const handOver = (intent: string) => {
    const scope = buildUiScope(selection, applyToAll, chosen);
    if (!scope) return;
    const composer = useComposerStore.getState();
    composer.open(scope);
    composer.setIntent(intent);
    onClose();
  };
  const applyQuick = () => {
    if (canHandOver && pending.size) handOver(quickEditRequest(pending));
  };
  const applyDescribed = () => {
    if (canDescribe) handOver(request.trim());
  };

  useEffect(() => field.current?.focus(), []);
  const primary = useRef(applyDescribed);
  primary.current = applyDescribed;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      } else if (e.key === 'Enter' && hasCommandKey(e)) {
        e.preventDefault();
        primary.current();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const src = selection.source;
  const styleRows = showAll ? Object.keys(styles) : DEFAULT_STYLE_KEYS.filter((k) => styles[k]);
  const allChosen = chosenCount === sites.length;
  const n = pending.size;
  const plural = n === 1 ? '' : 's';

  return createPortal(
    <div
      data-testid="ui-editor-backdrop"
      className="fixed inset-0 z-[80] flex items-center justify-center bg-black/50 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label="Edit UI"
        className="flex h-[80vh] w-[720px] max-w-[92vw] flex-col rounded-lg border border-edge bg-bg-1 text-xs text-ink-0 shadow-xl"
      >
        <div className="flex items-center gap-2 border-b border-edge px-4 py-2.5">
          <WandIcon size={14} className="text-accent" />
          <span className="text-sm font-semibold">Edit UI</span>
          <span className="text-ink-2">·</span>
          <code className="min-w-0 truncate rounded bg-bg-inset px-1 font-mono text-[11px]">
            {selection.selector ?? `<${selection.tag_name}>`}
          </code>
          {spreading && (
            <span
              className="rounded bg-accent/15 px-1 py-px text-[10px] text-accent"
              title={`${chosenCount} elements will be edited`}
            >
              ×{chosenCount}
            </span>
          )}
          <button
            type="button"
            title="Close (esc)"
            className="ml-auto rounded p-1 text-ink-2 hover:bg-bg-2"
            onClick={onClose}
          >
            <XIcon size={14} />
          </button>
        </div>
        <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto px-4 py-3">
          {hasMapping(src) ? (
            <button
              type="button"
              title="Open this file in the editor"
              className="self-start rounded border border-edge bg-bg-2 px-2 py-1 font-mono text-[11px] hover:bg-bg-3"
              onClick={() =>
                void useEditorTabsStore
                  .getState()
                  .open(src.fileName)
                  .catch(() => {})
              }
            >
              {shortenPath(src.fileName)}: {src.lineNumber}
              {src.columnNumber > 0 ? `:${src.columnNumber}` : ''}
            </button>
          ) : (
            <div
              className="rounded border border-warn/40 bg-warn/10 px-2 py-1.5 text-warn"
              data-testid="ui-editor-no-source"
            >
              No source mapping for this element. Velmar needs <code className="font-mono">@vitejs/plugin-react</code>{' '}
              with the default <code className="font-mono">__source</code> option enabled. Without it, UI Editor can’t
              route the edit to the right file.
            </div>
          )}
          {multi && (
            <div className="flex flex-col gap-1.5 rounded border border-edge px-2 py-1.5">
              <div className="flex items-center gap-2">
                <label className="flex items-center gap-1.5">
                  <input type="checkbox" checked={applyToAll} onChange={(e) => setApplyToAll(e.target.checked)} />
                  Apply to all {sites.length} matching{' '}
                  <code className="font-mono">{selection.selector ?? selection.tag_name}</code> elements
                </label>
                <button
                  type="button"
                  disabled={!applyToAll}
                  className="ml-auto text-accent disabled:opacity-50"
                  onClick={() => setShowList((v) => !v)}
                >
                  {showList ? 'hide list' : 'show list'}
                </button>
              </div>
              {applyToAll && showList && (
                <div className="flex flex-col gap-1">
                  <button
                    type="button"
                    className="self-start text-accent"
                    onClick={() => setChosen(allChosen ? new Set() : new Set(sites.map((m) => siteKey(m.source))))}
                  >
                    {allChosen ? 'deselect all' : 'select all'}
                  </button>
                  {sites.map((m) => {
                    const key = siteKey(m.source);
                    return (
                      <label key={key} className="flex items-center gap-1.5 font-mono text-[11px]">
                        <input
                          type="checkbox"
                          checked={chosen.has(key)}
                          onChange={(e) =>
                            setChosen((c) => {
                              const next = new Set(c);
                              if (e.target.checked) next.add(key);
                              else next.delete(key);
                              return next;
                            })
                          }
                        />
                        {shortenPath(m.source.fileName)}:{m.source.lineNumber} &lt;{m.tag_name}&gt;
                      </label>
                    );
                  })}
                  {chosenCount < 2 && (
                    <div className="text-warn">
                      Select at least 2 sites, or turn off multi-select to edit just the clicked element.
                    </div>
                  )}
                </div>
              )}
            </div>
          )}
          {selection.thumbnail_data_url && (
            <div className="flex flex-col gap-1">
              <Heading>Rendered element</Heading>
              <img
                src={selection.thumbnail_data_url}
                alt="Selected element thumbnail"
                className="max-h-48 self-start rounded border border-edge object-contain"
              />
            </div>
          )}
          {selection.outer_html && (
            <div className="flex flex-col gap-1">
              <Heading>Rendered HTML</Heading>
              <pre
                data-testid="ui-editor-html"
                className={clsx(
                  'overflow-auto whitespace-pre-wrap break-all rounded bg-bg-inset px-2 py-1 font-mono text-[11px] text-ink-1',
                  selection.thumbnail_data_url ? 'max-h-20' : 'max-h-32',
                )}
              >
                {selection.outer_html}
              </pre>
            </div>
          )}
          {Object.keys(styles).length > 0 && (
            <div className="flex flex-col gap-1">
              <div className="flex items-center">
                <Heading>Current styles</Heading>
                <button type="button" className="ml-auto text-accent" onClick={() => setShowAll((v) => !v)}>
                  {showAll ? 'show fewer styles' : 'show all styles'}
                </button>
              </div>
              <div className="grid grid-cols-[auto_1fr] gap-x-3 font-mono text-[11px]">
                {styleRows.map((k) => (
                  <div key={k} className="contents">
                    <span className="text-ink-2">{k}</span>
                    <span className="truncate text-ink-0">{styles[k] || '—'}</span>
                  </div>
                ))}
              </div>
            </div>
          )}
          {mapped && (
            <div className="flex flex-col gap-2">
              <div className="flex items-center gap-2">
                <Heading>Quick edits</Heading>
                {n > 0 && <span className="rounded bg-accent/15 px-1 text-[10px] text-accent">{n} pending</span>}
                {n > 0 && (
                  <button type="button" className="text-accent" onClick={() => setPending(new Map())}>
                    reset
                  </button>
                )}
              </div>
              <div className="grid grid-cols-2 gap-3">
                <PixelStepper
                  label="Padding"
                  value={px('padding')}
                  range={PIXEL_RANGES.padding}
                  pending={pending.has('padding')}
                  onChange={(v) => setEdit('padding', v)}
                />
                <PixelStepper
                  label="Margin"
                  value={px('margin')}
                  range={PIXEL_RANGES.margin}
                  pending={pending.has('margin')}
                  onChange={(v) => setEdit('margin', v)}
                />
                <PixelStepper
                  label="Font size"
                  value={px('fontSize')}
                  range={PIXEL_RANGES.fontSize}
                  pending={pending.has('fontSize')}
                  onChange={(v) => setEdit('fontSize', v)}
                />
                <PixelStepper
                  label="Radius"
                  value={px('borderRadius')}
                  range={PIXEL_RANGES.borderRadius}
                  pending={pending.has('borderRadius')}
                  onChange={(v) => setEdit('borderRadius', v)}
                />
                <FontWeightPicker
                  value={weight}
                  pending={pending.has('fontWeight')}
                  onChange={(v) => setEdit('fontWeight', v)}
                />
                <div />
                <ColorField
                  label="Text"
                  value={colour('color')}
                  pending={pending.has('color')}
                  onChange={(v) => setEdit('color', v)}
                />
                <ColorField
                  label="Background"
                  value={colour('backgroundColor')}
                  pending={pending.has('backgroundColor')}
                  onChange={(v) => setEdit('backgroundColor', v)}
                />
              </div>
            </div>
          )}
          <div className="flex flex-col gap-1">
            <Heading>What should change?</Heading>
            <textarea
              ref={field}
              rows={3}
              aria-label="What should change?"
              placeholder={'e.g. "make this button feel premium" — color, spacing, motion, hierarchy'}
              className="rounded border border-edge bg-bg-inset px-2 py-1.5 text-xs text-ink-0"
              value={request}
              onChange={(e) => setRequest(e.target.value)}
            />
            <PromptCoach prompt={request} mode="ui_element" onApplyHint={(next) => setRequest(next)} />
            <div className="text-[11px] text-ink-2">Hit {enterLabel()} to run with the full 6-agent review.</div>
          </div>
        </div>
        <div className="flex items-center gap-2 border-t border-edge px-4 py-2.5">
          <span className="flex-1 text-[11px] text-ink-2">
            {n > 0
              ? `${n} quick edit${plural} pending — will write to source via the patch flow.`
              : 'Apply opens the Composer with the change scoped to this element.'}
          </span>
          <button
            type="button"
            className="rounded border border-edge px-3 py-1.5 text-ink-1 hover:bg-bg-2"
            onClick={onClose}
          >
            Cancel
          </button>
          {n > 0 && (
            <button
              type="button"
              disabled={!canHandOver}
              className="rounded border border-accent px-3 py-1.5 text-accent hover:bg-accent/10 disabled:opacity-50"
              onClick={applyQuick}
            >
              Apply {n} quick edit{plural}
            </button>
          )}
          <button
            type="button"
            disabled={!canDescribe}
            className="rounded bg-accent px-3 py-1.5 font-medium text-white hover:bg-accent/90 disabled:opacity-50"
            onClick={applyDescribed}
          >
            {spreading && chosenCount >= 2
              ? `Apply to ${chosenCount} matches ${enterLabel()}`
              : `Apply edit ${enterLabel()}`}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
