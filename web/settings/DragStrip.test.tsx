import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installNativeStandIn, removeNativeStandIn, type NativeStandIn } from '../core/testing/nativeStandIn';
import { DragStrip } from './DragStrip';
import { settle } from '../core/testing/settle';

let native: NativeStandIn;

beforeEach(() => {
  native = installNativeStandIn({
    'plugin:window|start_dragging': () => null,
    'plugin:window|minimize': () => null,
    close_window: () => null,
    get_app_version: () => '1.4.0',
    has_tray_host: () => true,
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  removeNativeStandIn();
  vi.restoreAllMocks();
});

describe('DragStrip', () => {
  it('drags the window from the strip, and minimises and closes it from its buttons without a drag', async () => {
    render(<DragStrip />);
    fireEvent.mouseDown(screen.getByTestId('drag-strip'), { button: 0 });
    await settle();
    expect(native.callsOf('plugin:window|start_dragging')).toHaveLength(1);

    for (const title of ['最小化', '关闭']) {
      fireEvent.mouseDown(screen.getByTitle(title), { button: 0 });
      fireEvent.click(screen.getByTitle(title));
    }
    await settle();
    expect(native.calls.map((c) => c.cmd).filter((cmd) => !['get_app_version', 'has_tray_host'].includes(cmd))).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|minimize',
      'close_window',
    ]);
  });
});
