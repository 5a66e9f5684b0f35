import { clsx } from 'clsx';
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';

export interface ContextMenuItem {
  label: string;
  onSelect: () => void;
  shortcut?: string;
  /** A separator line above the item. */
  divider?: boolean;
  danger?: boolean;
}

export const MENU_ITEM_HEIGHT = 30;

/** Keeps the menu inside the window: at most 200 px from the right edge, room below for every item. */
export function menuPosition(x: number, y: number, items: number, width: number, height: number) {
  return {
    left: Math.max(0, Math.min(x, width - 200)),
    top: Math.max(0, Math.min(y, height - MENU_ITEM_HEIGHT * items - 20)),
  };
}

export function ContextMenu({
  x,
  y,
  items,
  onDismiss,
}: {
  x: number;
  y: number;
  items: ContextMenuItem[];
  onDismiss: () => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      if (!menu.current?.contains(e.target as Node)) onDismiss();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onDismiss();
    };
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener('scroll', onDismiss, true);
    window.addEventListener('resize', onDismiss);
    return () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('scroll', onDismiss, true);
      window.removeEventListener('resize', onDismiss);
    };
  }, [onDismiss]);

  const { left, top } = menuPosition(x, y, items.length, window.innerWidth, window.innerHeight);
  return createPortal(
    <div
      ref={menu}
      role="menu"
      style={{ left, top }}
      className="fixed z-[1000] min-w-[180px] rounded-md border border-edge bg-bg-1 py-1 text-sm shadow-lg"
    >
      {items.map((item) => (
        <div key={item.label}>
          {item.divider && <div role="separator" className="my-1 h-px bg-edge" />}
          <button
            type="button"
            role="menuitem"
            className={clsx(
              'flex w-full items-center justify-between px-3 py-1 text-left hover:bg-bg-3',
              item.danger ? 'text-danger' : 'text-ink-0',
            )}
            onClick={() => {
              item.onSelect();
              onDismiss();
            }}
          >
            <span>{item.label}</span>
            {item.shortcut && <span className="ml-4 text-xs text-ink-2">{item.shortcut}</span>}
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}
