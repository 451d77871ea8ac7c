// The real program's window and tray under a virtual display and a private session bus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Display, startProgram, makeHome, waitFor, trayName, busCall } from './desktop.mjs';

const display = new Display();
before(async () => display.start());
after(async () => display.stop());

const SNI = 'org.kde.StatusNotifierItem';

async function startAndWaitForWindow() {
  const home = makeHome();
  const program = startProgram(display, { home });
  const id = await waitFor(async () => {
    const found = await display.windowId();
    return found && (await display.windowInfo(found)).mapped ? found : null;
  }, 'the window "main" to be mapped').catch((error) => {
    program.child.kill('SIGKILL');
    throw new Error(`${error.message}\n${program.output()}`);
  });
  const bus = await waitFor(trayName, 'the tray icon on the session bus');
  return { program, id, bus, home };
}

test('window, close to tray, tray activation and the tray quit item', async () => {
  const { program, id, bus, home } = await startAndWaitForWindow();
  try {
    const info = await display.windowInfo(id);
    assert.equal(info.width, 1120);
    assert.equal(info.height, 600);
    // No system decorations: the Motif hints ask for none and the window manager adds no frame.
    assert.match(await display.property(id, '_MOTIF_WM_HINTS'), /= 0x2, 0x0,/);
    assert.match(await display.property(id, '_NET_FRAME_EXTENTS'), /= 0, 0, 0, 0$/);
    assert.match(await display.property(id, 'WM_NAME'), /"pelmar"/);

    // The page is drawn: the window's area is not one flat colour, and the screen outside it
    // is the bare root window.
    const shot = path.join(home, 'shot.png');
    const page = await waitFor(async () => {
      const r = await display.region(shot, info);
      return r.colours > 8 ? r : null;
    }, 'the page to be drawn');
    assert.ok(page.colours > 8, `the page has ${page.colours} colours`);
    const outside = await display.region(shot, { x: 0, y: 0, width: 8, height: 8 });
    assert.equal(outside.colours, 1);
    assert.notEqual(await page.pixel(400, 300), await outside.pixel(0, 0));

    // The tray: tooltip and menu as the tray host reads them.
    const tooltip = await busCall(bus, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties.Get', SNI, 'ToolTip');
    assert.match(tooltip, /'澜贝'/);
    const layout = await busCall(bus, '/MenuBar', 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
    assert.match(layout, /\(1, \{.*'label': <'显示主窗口'>.*\(2, \{.*'label': <'退出'>/);

    // A close request hides the window; the process and the tray stay.
    await display.x('wmctrl', ['-c', 'pelmar']);
    await waitFor(async () => !(await display.windowInfo(id)).mapped, 'the window to be unmapped');
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(program.child.exitCode, null, 'the program goes on running');
    assert.equal(await trayName(), bus);
    assert.match(program.output(), /on_window_event: CloseRequested 拦截，隐藏到托盘（label=main）/);

    // A right click (the context menu) does not bring it back; a left click does, with the focus.
    await busCall(bus, '/StatusNotifierItem', `${SNI}.ContextMenu`, '10', '10');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal((await display.windowInfo(id)).mapped, false);
    await busCall(bus, '/StatusNotifierItem', `${SNI}.Activate`, '10', '10');
    await waitFor(async () => (await display.windowInfo(id)).mapped, 'the window to be mapped again');
    await waitFor(async () => (await display.activeWindow()) === id, 'the window to get the focus');

    // Minimized, the tray's show item restores it.
    await display.x('xdotool', ['windowminimize', String(id)]);
    await waitFor(async () => !(await display.windowInfo(id)).mapped, 'the window to be minimized');
    await busCall(bus, '/MenuBar', 'com.canonical.dbusmenu.Event', '1', 'clicked', '<"">', '0');
    await waitFor(async () => (await display.windowInfo(id)).mapped, 'the show item to restore the window');

    // The quit item ends the process with exit code 0.
    await busCall(bus, '/MenuBar', 'com.canonical.dbusmenu.Event', '2', 'clicked', '<"">', '0');
    assert.equal(await program.exited, 0);
    assert.match(program.output(), /托盘菜单: 退出被点击，真正退出进程/);
  } finally {
    program.child.kill('SIGKILL');
  }
});
