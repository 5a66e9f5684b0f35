import { useRef } from 'react';
import { insideHost } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { getCurrentWindow } from '../shell/window';
import { featureStores, useFeature } from './features';

const log = createLogger('titlebar');

export const DRAG_THRESHOLD_PX = 3;

/** The last path component once trailing slashes are gone; a path without a slash as is. */
export function folderName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut === -1 ? trimmed || path : trimmed.slice(cut + 1);
}

export function TitleBar({ inHost = insideHost }: { inHost?: boolean }) {
  const root = useFeature(featureStores.workspace, (s) => s.root, null);
  const pressedAt = useRef<{ x: number; y: number } | null>(null);
  return (
    <div
      data-testid="title-bar"
      className="flex h-11 shrink-0 select-none items-center justify-center border-b border-edge bg-bg-chrome text-xs text-ink-1"
      onMouseDown={(e) => {
        pressedAt.current = inHost && e.button === 0 ? { x: e.clientX, y: e.clientY } : null;
      }}
      onMouseMove={(e) => {
        // The drag starts once the pointer moves: a window manager that is handed a drag on the
        // bare press takes the pointer (and un-maximises), so a double-click would never arrive.
        const from = pressedAt.current;
        if (!from || !(e.buttons & 1)) return;
        if (Math.abs(e.clientX - from.x) + Math.abs(e.clientY - from.y) < DRAG_THRESHOLD_PX) return;
        pressedAt.current = null;
        getCurrentWindow()
          .startDragging()
          .catch((err) => log.warn('drag failed', err));
      }}
      onMouseUp={() => (pressedAt.current = null)}
      onDoubleClick={() => {
        if (inHost)
          getCurrentWindow()
            .toggleMaximize()
            .catch((err) => log.warn('maximise failed', err));
      }}
    >
      <div className="pointer-events-none flex items-center gap-1.5">
        <span className="font-semibold text-ink-0">Velmar</span>
        {root && (
          <>
            <span className="text-ink-2">·</span>
            <span className="text-ink-1">{folderName(root)}</span>
          </>
        )}
      </div>
    </div>
  );
}
