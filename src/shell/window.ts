import { invoke } from './core';
import { listen, type UnlistenFn } from './event';

export class PhysicalSize {
  readonly type = 'Physical';
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  toLogical(scaleFactor: number): LogicalSize {
    return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
  }
}

export class LogicalSize {
  readonly type = 'Logical';
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  toPhysical(scaleFactor: number): PhysicalSize {
    return new PhysicalSize(Math.round(this.width * scaleFactor), Math.round(this.height * scaleFactor));
  }
}

export class PhysicalPosition {
  readonly type = 'Physical';
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
  toLogical(scaleFactor: number): LogicalPosition {
    return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
  }
}

export class LogicalPosition {
  readonly type = 'Logical';
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
  toPhysical(scaleFactor: number): PhysicalPosition {
    return new PhysicalPosition(Math.round(this.x * scaleFactor), Math.round(this.y * scaleFactor));
  }
}

interface SizeRecord {
  width: number;
  height: number;
}
interface PositionRecord {
  x: number;
  y: number;
}

const call = <T = void>(op: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:window|${op}`, args);
const size = (r: SizeRecord) => new PhysicalSize(r.width, r.height);
const position = (r: PositionRecord) => new PhysicalPosition(r.x, r.y);

/** The application's one window. Sizes and positions from the host are physical pixels. */
export class AppWindow {
  startDragging(): Promise<void> {
    return call('start_dragging');
  }
  toggleMaximize(): Promise<void> {
    return call('toggle_maximize');
  }
  isMaximized(): Promise<boolean> {
    return call<boolean>('is_maximized');
  }
  async outerSize(): Promise<PhysicalSize> {
    return size(await call<SizeRecord>('outer_size'));
  }
  async innerSize(): Promise<PhysicalSize> {
    return size(await call<SizeRecord>('inner_size'));
  }
  async outerPosition(): Promise<PhysicalPosition> {
    return position(await call<PositionRecord>('outer_position'));
  }
  async innerPosition(): Promise<PhysicalPosition> {
    return position(await call<PositionRecord>('inner_position'));
  }
  scaleFactor(): Promise<number> {
    return call<number>('scale_factor');
  }
  setSize(s: PhysicalSize | LogicalSize): Promise<void> {
    return call('set_size', { size: { type: s.type, width: s.width, height: s.height } });
  }
  setPosition(p: PhysicalPosition | LogicalPosition): Promise<void> {
    return call('set_position', { position: { type: p.type, x: p.x, y: p.y } });
  }
  onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn> {
    return listen<SizeRecord>('window:resized', (r) => handler(size(r)));
  }
  onMoved(handler: (position: PhysicalPosition) => void): Promise<UnlistenFn> {
    return listen<PositionRecord>('window:moved', (r) => handler(position(r)));
  }
  /** The window manager's close, held by the host for a page that listens: the page quits itself when it agrees. */
  onCloseRequested(handler: () => void): Promise<UnlistenFn> {
    return listen('window:close-requested', () => handler());
  }
}

const current = new AppWindow();

export function getCurrentWindow(): AppWindow {
  return current;
}
