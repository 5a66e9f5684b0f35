import { clsx } from 'clsx';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { hasCommandKey, shortcutLabel } from '../ui/keys';
import { confirmCloseTab } from './confirmClose';
import { useEditorTabsStore, type EditorTab } from './useEditorTabsStore';

/** Room kept free at the right end of the bar for the overflow button. */
export const OVERFLOW_RESERVE_PX = 44;

/** The tabs whose right edge lies more than 1 px beyond the limit, in tab order. */
export function hiddenTabs(rights: readonly { path: string; right: number }[], barRight: number): string[] {
  const limit = barRight - OVERFLOW_RESERVE_PX;
  return rights.filter((t) => t.right > limit + 1).map((t) => t.path);
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

const isDirty = (t: EditorTab) => t.content !== t.baseline;

export const DISK_LABEL: Record<NonNullable<EditorTab['disk']>, string> = {
  changed: 'changed on disk',
  deleted: 'deleted on disk',
};

function UnsavedDot() {
  return <span aria-label="unsaved" role="img" className="inline-block h-1.5 w-1.5 shrink-0 rounded-full bg-warn" />;
}

function useCloseTabShortcut() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!hasCommandKey(e) || e.shiftKey || e.key.toLowerCase() !== 'w') return;
      const active = useEditorTabsStore.getState().activePath;
      if (!active) return;
      e.preventDefault();
      void confirmCloseTab(active);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function EditorTabBar() {
  const tabs = useEditorTabsStore((s) => s.tabs);
  const activePath = useEditorTabsStore((s) => s.activePath);
  const bar = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [hidden, setHidden] = useState<string[]>([]);
  const [listOpen, setListOpen] = useState(false);
  useCloseTabShortcut();

  const measure = useCallback(() => {
    const el = bar.current;
    if (!el) return;
    const rights = [...el.querySelectorAll<HTMLElement>('[data-tab-path]')].map((t) => ({
      path: t.dataset.tabPath!,
      right: t.getBoundingClientRect().right,
    }));
    const next = hiddenTabs(rights, el.getBoundingClientRect().right);
    setHidden((prev) => (sameList(prev, next) ? prev : next));
  }, []);

  useLayoutEffect(measure, [tabs, activePath, measure]);

  useEffect(() => {
    const el = bar.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    el.querySelectorAll('[data-tab-path]').forEach((t) => observer.observe(t));
    return () => observer.disconnect();
  }, [tabs, measure]);

  useEffect(() => {
    if (!listOpen) return;
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node;
      if (!list.current?.contains(target) && !button.current?.contains(target)) setListOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setListOpen(false);
    const onResize = () => setListOpen(false);
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', onResize);
    };
  }, [listOpen]);

  if (tabs.length === 0) return null;
  const hiddenSet = new Set(hidden);
  const overflow = tabs.filter((t) => hiddenSet.has(t.path));
  const anchor = button.current?.getBoundingClientRect();

  return (
    <div
      ref={bar}
      role="tablist"
      aria-label="Open editors"
      className="relative flex h-9 shrink-0 items-stretch overflow-hidden border-b border-edge bg-bg-1"
    >
      {tabs.map((tab) => {
        const active = tab.path === activePath;
        const dirty = isDirty(tab);
        return (
          <div
            key={tab.path}
            data-tab-path={tab.path}
            role="tab"
            aria-selected={active}
            title={tab.disk ? `${tab.path} (${DISK_LABEL[tab.disk]})` : tab.path}
            data-disk={tab.disk}
            onClick={() => useEditorTabsStore.getState().setActive(tab.path)}
            onMouseDown={(e) => e.button === 1 && e.preventDefault()}
            onAuxClick={(e) => {
              if (e.button !== 1) return;
              e.preventDefault();
              void confirmCloseTab(tab.path);
            }}
            className={clsx(
              'group relative flex shrink-0 cursor-pointer items-center gap-1.5 border-r border-edge pl-3 pr-1 text-[13px]',
              active ? 'bg-bg-0 text-ink-0' : 'text-ink-1 hover:bg-bg-2',
              hiddenSet.has(tab.path) && 'invisible',
            )}
          >
            <span className={clsx('max-w-[220px] truncate', tab.disk === 'deleted' && 'line-through')}>{tab.name}</span>
            {tab.disk && <span className="text-[11px] text-warn">{DISK_LABEL[tab.disk]}</span>}
            {dirty && <UnsavedDot />}
            <button
              type="button"
              title={`Close (${shortcutLabel('W')})`}
              aria-label={`Close ${tab.name}`}
              onClick={(e) => {
                e.stopPropagation();
                void confirmCloseTab(tab.path);
              }}
              className={clsx(
                'rounded px-1 text-ink-2 hover:bg-bg-3 hover:text-ink-0',
                active ? 'visible' : 'invisible group-hover:visible',
              )}
            >
              ×
            </button>
            {active ? (
              <span className="absolute inset-x-0 bottom-0 h-0.5 bg-accent" />
            ) : (
              dirty && <span className="absolute inset-x-0 bottom-0 h-0.5 bg-warn opacity-60" />
            )}
          </div>
        );
      })}
      {overflow.length > 0 && (
        <button
          ref={button}
          type="button"
          aria-label="More tabs"
          title={overflow.length === 1 ? '1 more tab' : `${overflow.length} more tabs`}
          onClick={() => setListOpen((o) => !o)}
          className="absolute right-1 top-1/2 -translate-y-1/2 rounded px-1.5 py-0.5 text-xs text-ink-1 hover:bg-bg-3"
        >
          … {overflow.length}
        </button>
      )}
      {listOpen && overflow.length > 0 && (
        <div
          ref={list}
          role="listbox"
          aria-label="Hidden tabs"
          style={{ left: Math.max(8, (anchor?.right ?? 270) - 262), top: (anchor?.bottom ?? 30) + 6 }}
          className="fixed z-50 max-h-80 w-64 overflow-auto rounded-md border border-edge bg-bg-1 py-1 shadow-lg"
        >
          {overflow.map((tab) => (
            <div
              key={tab.path}
              role="option"
              aria-selected={tab.path === activePath}
              title={tab.path}
              onClick={() => {
                const store = useEditorTabsStore.getState();
                store.moveToFront(tab.path);
                store.setActive(tab.path);
                setListOpen(false);
              }}
              className={clsx(
                'group flex cursor-pointer items-center gap-1.5 px-3 py-1 text-[13px]',
                tab.path === activePath ? 'bg-bg-3 text-ink-0' : 'text-ink-1 hover:bg-bg-2',
              )}
            >
              <span className="truncate">{tab.name}</span>
              {isDirty(tab) && <UnsavedDot />}
              <button
                type="button"
                title="Close"
                aria-label={`Close ${tab.name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  void confirmCloseTab(tab.path);
                }}
                className="ml-auto invisible rounded px-1 text-ink-2 hover:text-ink-0 group-hover:visible"
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
