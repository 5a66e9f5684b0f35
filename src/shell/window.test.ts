import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize, getCurrentWindow } from './window';

afterEach(removeFakeBridge);

describe('window calls', () => {
  const win = getCurrentWindow();

  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['startDragging', () => win.startDragging(), 'plugin:window|start_dragging', {}],
    ['toggleMaximize', () => win.toggleMaximize(), 'plugin:window|toggle_maximize', {}],
    ['isMaximized', () => win.isMaximized(), 'plugin:window|is_maximized', {}],
    ['scaleFactor', () => win.scaleFactor(), 'plugin:window|scale_factor', {}],
    [
      'setSize physical',
      () => win.setSize(new PhysicalSize(1440, 900)),
      'plugin:window|set_size',
      { size: { type: 'Physical', width: 1440, height: 900 } },
    ],
    [
      'setSize logical',
      () => win.setSize(new LogicalSize(720.5, 450)),
      'plugin:window|set_size',
      { size: { type: 'Logical', width: 720.5, height: 450 } },
    ],
    [
      'setPosition physical',
      () => win.setPosition(new PhysicalPosition(-20, 40)),
      'plugin:window|set_position',
      { position: { type: 'Physical', x: -20, y: 40 } },
    ],
    [
      'setPosition logical',
      () => win.setPosition(new LogicalPosition(10, 0)),
      'plugin:window|set_position',
      { position: { type: 'Logical', x: 10, y: 0 } },
    ],
  ])('%s', async (_, run, cmd, args) => {
    const host = installFakeBridge();
    await run();
    expect(host.calls).toStrictEqual([{ cmd, args }]);
  });

  it.each<[string, () => Promise<unknown>, string, unknown, unknown]>([
    ['outerSize', () => win.outerSize(), 'outer_size', { width: 2880, height: 1800 }, new PhysicalSize(2880, 1800)],
    ['innerSize', () => win.innerSize(), 'inner_size', { width: 2880, height: 1744 }, new PhysicalSize(2880, 1744)],
    ['outerPosition', () => win.outerPosition(), 'outer_position', { x: 5, y: -3 }, new PhysicalPosition(5, -3)],
    ['innerPosition', () => win.innerPosition(), 'inner_position', { x: 5, y: 53 }, new PhysicalPosition(5, 53)],
  ])('%s answers physical pixels', async (_, run, op, answer, expected) => {
    const host = installFakeBridge(() => answer);
    await expect(run()).resolves.toStrictEqual(expected);
    expect(host.calls).toStrictEqual([{ cmd: `plugin:window|${op}`, args: {} }]);
  });

  it('passes the host text through on failure', async () => {
    installFakeBridge(() => {
      throw 'window not found';
    });
    await expect(win.toggleMaximize()).rejects.toBe('window not found');
  });
});

describe('window events', () => {
  it('turns resize and move events into physical values', async () => {
    const host = installFakeBridge();
    const win = getCurrentWindow();
    const resized = vi.fn();
    const moved = vi.fn();
    await win.onResized(resized);
    await win.onMoved(moved);
    host.deliver('window:resized', { width: 1000, height: 700 });
    host.deliver('window:moved', { x: 12, y: 34 });
    expect(resized).toHaveBeenCalledWith(new PhysicalSize(1000, 700));
    expect(moved).toHaveBeenCalledWith(new PhysicalPosition(12, 34));
  });
});

describe('unit conversion', () => {
  it.each([
    [new LogicalSize(720, 450).toPhysical(2), new PhysicalSize(1440, 900)],
    [new PhysicalSize(1440, 900).toLogical(2), new LogicalSize(720, 450)],
    [new LogicalPosition(10.3, 4).toPhysical(1.5), new PhysicalPosition(15, 6)],
    [new PhysicalPosition(30, 60).toLogical(1.5), new LogicalPosition(20, 40)],
  ])('%o', (got, expected) => {
    expect(got).toStrictEqual(expected);
  });
});
