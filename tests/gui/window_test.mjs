// The real program's window and tray under a virtual display and a private session bus, with a
// tray host (a StatusNotifierWatcher) on the bus, with only an X11 system tray on the display
// (XEmbed, as on panels that only dock icons), and without either (stock GNOME: there a close
// ends the program, since no icon could bring a hidden window back).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  Display, startProgram, makeHome, waitFor, sleep, trayName, busCall, startTrayHost, startXEmbedTray, logText,
} from './desktop.mjs';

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

const mapped = async (id) => (await display.windowInfo(id)).mapped;

// The tray's quit item ends the process with exit code 0, and its log line reaches the file.
async function quitFromTray(program, bus, home) {
  await busCall(bus, '/MenuBar', 'com.canonical.dbusmenu.Event', '2', 'clicked', '<"">', '0');
  assert.equal(await program.exited, 0);
  assert.match(program.output(), /托盘菜单: 退出被点击，真正退出进程/);
  assert.match(logText(home), /INFO .*pelmar_lib: 托盘菜单: 退出被点击，真正退出进程\n/);
}

test('with a tray host: window, icon, close to tray, tray activation and the tray quit item', async () => {
  const host = await startTrayHost();
  const { program, id, bus, home } = await startAndWaitForWindow();
  try {
    await waitFor(() => host.registered.includes(bus), 'the icon to register with the tray host');
    const info = await display.windowInfo(id);
    assert.equal(info.width, 1120);
    assert.equal(info.height, 600);
    // No system decorations: the Motif hints ask for none and the window manager adds no frame.
    assert.match(await display.property(id, '_MOTIF_WM_HINTS'), /= 0x2, 0x0,/);
    assert.match(await display.property(id, '_NET_FRAME_EXTENTS'), /= 0, 0, 0, 0$/);
    assert.match(await display.property(id, 'WM_NAME'), /"pelmar"/);
    // The default window icon: 32 by 32 pixels, not all transparent.
    const icon = await display.x('xprop', ['-id', String(id), '-f', '_NET_WM_ICON', '32c', ' = $0+\n', '_NET_WM_ICON']);
    const values = icon.replace(/^[^=]*=/, '').split(',').map((v) => Number(v.trim()));
    assert.deepEqual(values.slice(0, 2), [32, 32], icon.slice(0, 80));
    assert.equal(values.length, 2 + 32 * 32);
    assert.ok(values.slice(2).some((argb) => argb >>> 24 === 0xff), 'the icon has opaque pixels');
    assert.ok(values.slice(2).some((argb) => argb >>> 24 === 0), 'the icon has a transparent border');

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
    await waitFor(async () => !(await mapped(id)), 'the window to be unmapped');
    await sleep(500);
    assert.equal(await display.windowState(id), 'Withdrawn');
    assert.equal(program.child.exitCode, null, 'the program goes on running');
    assert.equal(await trayName(), bus);
    assert.match(program.output(), /on_window_event: CloseRequested 拦截，隐藏到托盘（label=main）/);

    // A right click (the context menu) does not bring it back; a left click does, with the focus.
    await busCall(bus, '/StatusNotifierItem', `${SNI}.ContextMenu`, '10', '10');
    await sleep(300);
    assert.equal(await mapped(id), false);
    await busCall(bus, '/StatusNotifierItem', `${SNI}.Activate`, '10', '10');
    await waitFor(() => mapped(id), 'the window to be mapped again');
    await waitFor(async () => (await display.activeWindow()) === id, 'the window to get the focus');

    // Minimized, the tray's show item restores it.
    await display.x('xdotool', ['windowminimize', String(id)]);
    await waitFor(async () => !(await mapped(id)), 'the window to be minimized');
    await busCall(bus, '/MenuBar', 'com.canonical.dbusmenu.Event', '1', 'clicked', '<"">', '0');
    await waitFor(() => mapped(id), 'the show item to restore the window');

    // Hidden to the tray when the tray host goes away: the window comes back minimized, so the
    // task bar can still reach it.
    await display.x('wmctrl', ['-c', 'pelmar']);
    await waitFor(async () => (await display.windowState(id)) === 'Withdrawn', 'the window to be hidden');
    await host.stop();
    await waitFor(async () => (await display.windowState(id)) === 'Iconic', 'the window to come back minimized');

    await quitFromTray(program, bus, home);
  } finally {
    program.child.kill('SIGKILL');
    await host.stop();
  }
});

test('without a tray host a close ends the program with exit code 0', async () => {
  const { program, home } = await startAndWaitForWindow();
  try {
    await display.x('wmctrl', ['-c', 'pelmar']);
    assert.equal(await program.exited, 0);
    assert.match(program.output(), /on_window_event: CloseRequested，没有托盘宿主，退出进程（label=main）/);
    assert.match(logText(home), /INFO .*pelmar_lib: on_window_event: CloseRequested，没有托盘宿主，退出进程（label=main）\n/);
  } finally {
    program.child.kill('SIGKILL');
  }
});

test('a tray host that appears later gets the icon, and a close then hides to the tray', async () => {
  const { program, id, bus, home } = await startAndWaitForWindow();
  let host;
  try {
    host = await startTrayHost();
    await waitFor(() => host.registered.includes(bus), 'the icon to register with the late tray host');
    await display.x('wmctrl', ['-c', 'pelmar']);
    await waitFor(async () => (await display.windowState(id)) === 'Withdrawn', 'the window to be hidden to the tray');
    assert.equal(program.child.exitCode, null, 'the program goes on running');

    await quitFromTray(program, bus, home);
  } finally {
    program.child.kill('SIGKILL');
    await host?.stop();
  }
});

test('an X11 system tray without a StatusNotifier host docks the icon: its tooltip, a close hides to it, its left click brings the window back, its menu quits', async () => {
  const tray = await startXEmbedTray(display);
  const { program, id, bus, home } = await startAndWaitForWindow();
  let host;
  try {
    await waitFor(() => tray.icon('main-tray'), 'the icon docked in the tray');
    // A StatusNotifier host that comes takes the icon over, so it is never shown twice; once the
    // host is gone, the icon docks in the X11 tray again.
    host = await startTrayHost();
    await waitFor(() => host.registered.includes(bus), 'the icon to register with the tray host');
    await waitFor(async () => (await tray.icon('main-tray')) === null, 'the icon to leave the X11 tray');
    await host.stop();
    const icon = await waitFor(() => tray.icon('main-tray'), 'the icon docked in the tray again');
    // Clicks on the icon once the pointer rests there (a move to where it is already would wait).
    const click = (button) => display.x('xdotool', ['click', button]);

    await display.x('wmctrl', ['-c', 'pelmar']);
    await waitFor(async () => (await display.windowState(id)) === 'Withdrawn', 'the window to be hidden to the tray');
    assert.equal(program.child.exitCode, null, 'the program goes on running');
    assert.match(program.output(), /on_window_event: CloseRequested 拦截，隐藏到托盘（label=main）/);

    // The pointer resting on the icon shows its tooltip.
    await display.x('xdotool', ['mousemove', '--sync', String(Math.round(icon.x + icon.width / 2)), String(Math.round(icon.y + icon.height / 2))]);
    await display.x('xdotool', ['mousemove_relative', '--sync', '1', '1']);
    await waitFor(async () => (await display.shownOfType('TOOLTIP')).length > 0, "the icon's tooltip");

    // A right click opens the menu and leaves the window hidden; Escape closes the menu.
    await click('3');
    await waitFor(async () => (await display.shownOfType('POPUP_MENU')).length === 1, "the icon's menu");
    assert.equal(await mapped(id), false);
    await display.x('xdotool', ['key', 'Escape']);
    await waitFor(async () => (await display.shownOfType('POPUP_MENU')).length === 0, 'the menu to close');

    // A left click brings the window back, with the focus.
    await click('1');
    await waitFor(() => mapped(id), 'the window to be mapped again');
    await waitFor(async () => (await display.activeWindow()) === id, 'the window to get the focus');

    // The menu's second entry, "退出", ends the program.
    await click('3');
    const [menu] = await waitFor(async () => {
      const menus = await display.shownOfType('POPUP_MENU');
      return menus.length === 1 ? menus : null;
    }, "the icon's menu");
    await display.x('xdotool', ['mousemove', '--sync', String(Math.round(menu.x + menu.width / 2)),
      String(Math.round(menu.y + (menu.height * 3) / 4)), 'click', '1']);
    assert.equal(await program.exited, 0);
    assert.match(logText(home), /INFO .*pelmar_lib: 托盘菜单: 退出被点击，真正退出进程\n/);
  } finally {
    program.child.kill('SIGKILL');
    await host?.stop();
    await tray.stop();
  }
});
