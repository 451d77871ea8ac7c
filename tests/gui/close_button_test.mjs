// The close button of the window's own title strip, in the real program with the bundled gateway:
// with a tray host (the project's StatusNotifierWatcher) on the bus it hides the window to the
// tray; once the host is gone, its tooltip says that a close ends the program, and a press ends
// the program with exit code 0 and its gateway with it, as quit_app does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { GATEWAY_PORT, busCall, gatewayPids, logText, makeGatewayHome, portOpen, startTrayHost, trayName, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import * as page from './page.mjs';

let host;
const program = useProgram({
  home: makeGatewayHome,
  gateway: true,
  prepare: async () => {
    host = await startTrayHost();
  },
  stopped: async () => host?.stop(),
});
const { driver, display } = program;

const CLOSE = 'button.titlebar-close';
const QUITS = '关闭并退出澜贝（桌面没有系统托盘）';
const SNI = 'org.kde.StatusNotifierItem';

// The pointer comes to the close button, as before its tooltip shows.
const hoverClose = () => driver.execute(
  `const button = document.querySelector(arguments[0]);
   button.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: document.body }));
   return button.title;`,
  [CLOSE],
);
const closeTitle = () => driver.execute('return document.querySelector(arguments[0])?.title ?? null;', [CLOSE]);

test('the close button hides to the tray while a tray host is there, and ends the program once it is gone', program.withOutput(async () => {
  const bus = await waitFor(trayName, 'the tray icon on the session bus');
  await waitFor(() => host.registered.includes(bus), 'the icon to register with the tray host');
  await waitFor(() => page.present(driver, CLOSE), 'the window strip with its close button', 60000);
  // Taken while the window is mapped: the window manager lists no hidden window.
  const id = await waitFor(() => display.windowId(), 'the window');
  const windowState = () => display.windowState(id);
  await waitFor(async () => (await hoverClose()) === '关闭', 'the plain close tooltip');

  await page.pointerClick(driver, display, CLOSE);
  await waitFor(async () => (await windowState()) === 'Withdrawn', 'the window to be hidden to the tray');
  assert.match(program.output(), /on_window_event: CloseRequested 拦截，隐藏到托盘（label=main）/);
  await busCall(bus, '/StatusNotifierItem', `${SNI}.Activate`, '10', '10');
  await waitFor(async () => (await windowState()) === 'Normal', 'the tray icon to bring the window back');

  // The gateway the program started serves before the close.
  await waitFor(() => portOpen(GATEWAY_PORT), 'the gateway the program started', 180000);
  const gateway = gatewayPids(program.home);
  assert.notDeepEqual(gateway, [], 'the gateway\'s process is found');

  await host.stop();
  await waitFor(async () => (await hoverClose()) === QUITS, 'the tooltip saying a close ends the program');
  assert.equal(await closeTitle(), QUITS);

  await page.pointerClick(driver, display, CLOSE);
  const codeFile = program.session.recorder.codeFile;
  await waitFor(() => existsSync(codeFile), 'the program to end', 30000);
  assert.equal(readFileSync(codeFile, 'utf8').trim(), '0');
  assert.match(logText(program.home), /INFO .*pelmar_lib: on_window_event: CloseRequested，没有托盘宿主，退出进程（label=main）\n/);
  assert.match(logText(program.home), /pelmar_lib: quit_app: 真正退出/);
  await waitFor(() => gateway.every((pid) => !gatewayPids(program.home).includes(pid)), 'the gateway\'s process to be gone', 10000);
  assert.equal(await portOpen(GATEWAY_PORT), false, 'nothing serves on the gateway port after the close');
}));
