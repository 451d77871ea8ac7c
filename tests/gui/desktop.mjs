// Shared set-up of the GUI tests: a virtual display with a window manager, the program started
// in a private pid namespace, and small X11 and D-Bus probes.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, rmSync, readdirSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { connect } from 'node:net';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const repo = path.resolve(new URL('../..', import.meta.url).pathname);
export const exe = process.env.PELMAR_EXE || path.join(repo, 'build/asan/pelmar');
// Debian's own ImageMagick; the first convert on PATH may be something else.
export const convert = '/usr/bin/convert';

// Settings every run of the program under test gets (see ubsan.supp).
export function programEnv(home) {
  const ubsan = process.env.UBSAN_OPTIONS || 'print_stacktrace=1:halt_on_error=1';
  return {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    // GTK's settings of the test desktop (animations off), before the system's.
    XDG_CONFIG_DIRS: `${path.join(repo, 'tests/gui/desktop-config')}:${process.env.XDG_CONFIG_DIRS || '/etc/xdg'}`,
    NO_AT_BRIDGE: '1',
    // GTK and WebKit keep caches for the life of the process; under ASan their leak
    // reports would bury real faults, so leak checking is off for the GUI program.
    ASAN_OPTIONS: 'detect_leaks=0',
    UBSAN_OPTIONS: `${ubsan}:suppressions=${path.join(repo, 'tests/gui/ubsan.supp')}`,
  };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(check, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// A fresh home for the program so no test touches the real one; removed when the test file ends.
const homes = [];
process.on('exit', () => {
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

export function makeHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'pelmar-gui-'));
  homes.push(home);
  mkdirSync(path.join(home, '.config'), { recursive: true });
  return home;
}

export const GATEWAY_PORT = 18789;

// True in a network namespace of the test's own (tests/gui/run.mjs gives every file one): its
// only interface is the loopback, so port 18789 and the program's port checks are the file's alone.
export function ownNetwork() {
  const interfaces = readFileSync('/proc/self/net/dev', 'utf8').split('\n').slice(2)
    .map((line) => line.split(':')[0].trim()).filter(Boolean);
  return interfaces.length === 1 && interfaces[0] === 'lo';
}

export function assertOwnNetwork() {
  if (!ownNetwork()) {
    throw new Error('this GUI test uses the gateway port: run it through tools/test.d/gui.sh [file ...], which gives it a network namespace of its own');
  }
}

export const portOpen = (port) => new Promise((resolve) => {
  const socket = connect({ host: '127.0.0.1', port });
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});

// A home whose gateway has a token and the loopback bind, no update check or catalogue refresh,
// the one-time upgrade marked done, and a stand-in npm so the legacy clean-up never touches the
// machine's global packages. `config` adds members to openclaw.json.
export function makeGatewayHome(config = {}) {
  const home = makeHome();
  const token = randomBytes(16).toString('hex');
  mkdirSync(path.join(home, '.openclaw'));
  writeFileSync(path.join(home, '.openclaw/openclaw.json'), JSON.stringify({
    gateway: { auth: { mode: 'token', token }, bind: 'loopback', mode: 'local', port: GATEWAY_PORT },
    models: { catalogRefresh: { enabled: false } },
    update: { checkOnStart: false },
    ...config,
  }));
  mkdirSync(path.join(home, '.pelmar'));
  writeFileSync(path.join(home, '.pelmar/v81_upgrade_done'), 'v81');
  mkdirSync(path.join(home, 'bin'));
  writeFileSync(path.join(home, 'bin/npm'), '#!/bin/sh\necho undefined\n');
  chmodSync(path.join(home, 'bin/npm'), 0o755);
  return home;
}

// The program's environment for a home of makeGatewayHome.
export function gatewayEnv(home) {
  return {
    OPENCLAW_HOME: home,
    PATH: `${path.join(home, 'bin')}:${process.env.PATH}`,
    // The gateway inherits these: no self-update, and its own plugin installs find no registry.
    OPENCLAW_NO_AUTO_UPDATE: '1',
    npm_config_registry: 'http://127.0.0.1:9/',
    npm_config_offline: 'true',
  };
}

export class Display {
  async start() {
    this.xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const number = await new Promise((resolve, reject) => {
      let text = '';
      this.xvfb.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.trim());
      });
      this.xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
    });
    this.name = `:${number}`;
    // A window manager that ended before it managed the display is started again; what it said
    // goes with a failure.
    let said = '';
    const startWindowManager = () => {
      this.wm = spawn('openbox', ['--sm-disable'], { env: this.env(), stdio: ['ignore', 'ignore', 'pipe'] });
      this.wm.stderr.on('data', (chunk) => (said += chunk));
    };
    startWindowManager();
    try {
      await waitFor(async () => {
        if (this.wm.exitCode !== null || this.wm.signalCode !== null) startWindowManager();
        return (await this.x('wmctrl', ['-m'])).includes('Openbox');
      }, 'the window manager', 60000);
    } catch (error) {
      error.message += `\nopenbox said: ${said || '(nothing)'}`;
      throw error;
    }
  }

  // Xvfb has no GPU: the web view paints on the CPU rather than through Mesa's software GL,
  // whose painting threads have crashed the page's process on this display.
  env(extra = {}) {
    return { ...process.env, DISPLAY: this.name, WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1', ...extra };
  }

  async x(command, args) {
    const { stdout } = await run(command, args, { env: this.env() });
    return stdout;
  }

  async stop() {
    const ended = (child) => child && child.exitCode === null && child.signalCode === null
      ? new Promise((resolve) => child.on('exit', resolve)) : Promise.resolve();
    const waits = [ended(this.wm), ended(this.xvfb)];
    this.wm?.kill();
    this.xvfb?.kill();
    await Promise.all(waits);
  }

  // The managed top-level window titled "pelmar" (GTK's hidden leader window has that name too).
  async windowId() {
    const out = await this.x('wmctrl', ['-l']);
    const line = out.split('\n').find((l) => /\spelmar$/.test(l));
    return line ? Number.parseInt(line.split(/\s+/)[0], 16) : null;
  }

  async windowInfo(id) {
    const out = await this.x('xwininfo', ['-id', String(id)]);
    const field = (name) => (out.match(new RegExp(`${name}:\\s+(.*)`)) || [])[1];
    return {
      x: Number(field('Absolute upper-left X')),
      y: Number(field('Absolute upper-left Y')),
      width: Number(field('Width')),
      height: Number(field('Height')),
      mapped: field('Map State') === 'IsViewable',
    };
  }

  async activeWindow() {
    try {
      return Number((await this.x('xdotool', ['getactivewindow'])).trim());
    } catch {
      return null;
    }
  }

  async property(id, name) {
    return (await this.x('xprop', ['-id', String(id), name])).trim();
  }

  // The shown windows directly under the root whose _NET_WM_WINDOW_TYPE is `type` ("POPUP_MENU",
  // "TOOLTIP"): menus and tooltips, which no window manager lists.
  async shownOfType(type) {
    let ids;
    try {
      ids = (await this.x('xdotool', ['search', '--onlyvisible', '--maxdepth', '1', '--name', ''])).split('\n').filter(Boolean);
    } catch {
      return [];  // xdotool fails when nothing matches
    }
    const found = [];
    for (const id of ids) {
      const kind = await this.property(id, '_NET_WM_WINDOW_TYPE').catch(() => '');
      if (kind.includes(`_NET_WM_WINDOW_TYPE_${type}`)) found.push({ id: Number(id), ...(await this.windowInfo(id)) });
    }
    return found;
  }

  // ICCCM state: "Normal", "Iconic" (minimized) or "Withdrawn" (hidden).
  async windowState(id) {
    const text = await this.property(id, 'WM_STATE');
    return (text.match(/window state: (\w+)/) || [null, 'Withdrawn'])[1];
  }

  // Screenshot of the whole screen; answers facts about one rectangle of it.
  async region(file, { x, y, width, height }) {
    await this.x('import', ['-window', 'root', file]);
    const crop = [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage'];
    const { stdout } = await run(convert, [...crop, '-format', '%k %[fx:mean]', 'info:']);
    const [colours, mean] = stdout.trim().split(' ');
    const pixel = async (px, py) =>
      (await run(convert, [...crop, '-format', `%[pixel:p{${px},${py}}]`, 'info:'])).stdout.trim();
    return { colours: Number(colours), mean: Number(mean), pixel };
  }
}

// The program in a pid namespace of its own, so its newest-instance sweep sees only it. A shell
// is the namespace's init: WebKit's web process ends itself when its parent is pid 1. The
// program keeps its data under HOME, which programEnv points at the test's home.
export function namespaced(command, args, { init = '"$0" "$@"' } = {}) {
  return ['unshare', ['--pid', '--fork', '--mount-proc', '--kill-child', 'sh', '-c', init, command, ...args]];
}

export function startProgram(display, { home, env = {}, command = exe, args = [], init } = {}) {
  const [launcher, launcherArgs] = namespaced(command, args, { init });
  const child = spawn(launcher, launcherArgs, {
    env: display.env({ ...programEnv(home), ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ? signal : code)));
  return { child, exited, output: () => output };
}

// A launcher for WebKitWebDriver that records the program's exit code.
export function exitRecorder(dir, program = exe) {
  const script = path.join(dir, 'launch.sh');
  const codeFile = path.join(dir, 'exit-code');
  writeFileSync(script, `#!/bin/sh\n"${program}" "$@"\necho $? > "${codeFile}"\n`);
  chmodSync(script, 0o755);
  return { script, codeFile };
}

// The running processes of the bundled gateway started for a home, its workers included: by
// their command lines (the gateway names itself "openclaw-gateway"; zombies have none).
export function gatewayPids(home) {
  const pids = [];
  for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (!args.some((arg) => arg.includes('openclaw'))) continue;
      if (readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) pids.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

// The program's daily log files under a home, as one text without colour codes.
export function logText(home) {
  const dir = path.join(home, '.pelmar/logs');
  if (!existsSync(dir)) return '';
  return readdirSync(dir).filter((name) => name.startsWith('pelmar.log.')).sort()
    .map((name) => readFileSync(path.join(dir, name), 'utf8')).join('')
    // eslint-disable-next-line no-control-regex
    .replace(/\x1b\[[0-9;]*m/g, '');
}

// A tray host's registry (org.kde.StatusNotifierWatcher) on the session bus; the icons that
// registered with it are in `registered`. stop() makes it vanish from the bus.
export async function startTrayHost() {
  const program = path.join(path.dirname(exe), 'tests/gui/status_notifier_watcher');
  const child = spawn(program, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const host = { registered: [], ready: false };
  let text = '';
  child.stdout.on('data', (chunk) => {
    text += chunk;
    for (let end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n')) {
      const line = text.slice(0, end);
      text = text.slice(end + 1);
      if (line === 'ready') host.ready = true;
      else if (line.startsWith('registered ')) host.registered.push(line.slice('registered '.length));
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  host.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  };
  await waitFor(() => host.ready, 'the tray host on the session bus', 10000);
  return host;
}

// A panel with an X11 system tray (XEmbed) and no StatusNotifier host, as on desktops whose panel
// only docks icons; `window` is the panel's window. stop() takes it off the display.
export async function startXEmbedTray(display) {
  const child = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32'], {
    env: display.env(), stdio: ['ignore', 'ignore', 'pipe'],
  });
  let said = '';
  child.stderr.on('data', (chunk) => (said += chunk));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const window = await waitFor(async () => {
    const out = await display.x('xwininfo', ['-root', '-tree']);
    const line = out.split('\n').find((l) => /"panel": \("panel" "trayer"\)/.test(l));
    return line ? Number.parseInt(line.trim().split(/\s+/)[0], 16) : null;
  }, 'the tray panel', 20000).catch((error) => {
    child.kill();
    throw new Error(`${error.message}\ntrayer said: ${said || '(nothing)'}`);
  });
  return {
    window,
    // The docked icon of the window class `name` under the panel: its screen rectangle, or null.
    icon: async (name) => {
      const out = await display.x('xwininfo', ['-tree', '-id', String(window)]);
      const line = out.split('\n').find((l) => l.includes(`("${name}" "${name}")`));
      if (!line) return null;
      const id = Number.parseInt(line.trim().split(/\s+/)[0], 16);
      const info = await display.windowInfo(id);
      return info.mapped ? { id, ...info } : null;
    },
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill();
      await exited;
    },
  };
}

// D-Bus: the tray icon's bus name and calls on it.
export async function trayName() {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames']);
  const match = stdout.match(/org\.kde\.StatusNotifierItem-\d+-\d+/);
  return match ? match[0] : null;
}

export async function busCall(dest, objectPath, method, ...args) {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, '--', ...args]);
  return stdout.trim();
}
