// A small W3C WebDriver client over fetch, for driving the real program through WebKitWebDriver.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { waitFor, exitRecorder, namespaced, programEnv } from './desktop.mjs';

// Run in the page before a script that uses it: window.__bridge(cmd, payload) sends one request
// through the page's message handler as the front end's adapter does ("<number> <request>") and
// answers its reply text, which the program hands to window.__PELMAR_IPC__.answer; answers to
// the page's own requests go on to the page.
export const pageBridge = `window.__bridge = window.__bridge || (() => {
  const waiting = new Map();
  let hooked = null;
  return async (cmd, payload) => {
    while (!window.__PELMAR_IPC__) await new Promise((resolve) => setTimeout(resolve, 50));
    const ipc = window.__PELMAR_IPC__;
    if (ipc !== hooked) {
      const pageAnswer = ipc.answer.bind(ipc);
      ipc.answer = (reply, text) => {
        const settle = waiting.get(reply);
        if (!settle) return pageAnswer(reply, text);
        waiting.delete(reply);
        settle(text);
      };
      hooked = ipc;
    }
    const reply = 1 + Math.floor(Math.random() * 2 ** 48);
    return new Promise((resolve, reject) => {
      waiting.set(reply, resolve);
      window.webkit.messageHandlers.pelmar.postMessage(reply + ' ' + JSON.stringify({cmd, payload: JSON.stringify(payload ?? {})}))
        .catch((error) => { waiting.delete(reply); reject(error); });
    });
  };
})();`;

export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await response.json();
    if (!response.ok || (data.value && data.value.error)) {
      throw new Error(`${method} ${path}: ${data.value ? `${data.value.error}: ${data.value.message}` : response.status}`);
    }
    return data.value;
  }

  async start(binary, args = []) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
    return value;
  }

  sessionPath(path) {
    return `/session/${this.session}${path}`;
  }

  async find(css) {
    const value = await this.request('POST', this.sessionPath('/element'), { using: 'css selector', value: css });
    return Object.values(value)[0];
  }

  async text(element) {
    return this.request('GET', this.sessionPath(`/element/${element}/text`));
  }

  async url() {
    return this.request('GET', this.sessionPath('/url'));
  }

  // Runs an async function body in the page; its `done` argument hands back the result.
  async executeAsync(script, args = []) {
    return this.request('POST', this.sessionPath('/execute/async'), { script, args });
  }

  async execute(script, args = []) {
    return this.request('POST', this.sessionPath('/execute/sync'), { script, args });
  }

  async click(element) {
    return this.request('POST', this.sessionPath(`/element/${element}/click`), {});
  }

  // Types into an element as keystrokes (WebDriver key codes such as "\uE007" for Enter too).
  async type(element, text) {
    return this.request('POST', this.sessionPath(`/element/${element}/value`), { text });
  }

  async attribute(element, name) {
    return this.request('GET', this.sessionPath(`/element/${element}/attribute/${name}`));
  }

  // Sends one request through the page's message handler, as the front end's adapter does, and
  // answers the parsed reply {ok, value | error}.
  async bridge(cmd, payload) {
    const reply = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       ${pageBridge}
       window.__bridge(arguments[0], arguments[1])
         .then(done, (e) => done(JSON.stringify({ok: false, error: 'transport: ' + e})));`,
      [cmd, payload ?? {}],
    );
    return JSON.parse(reply);
  }

  async stop() {
    if (!this.session) return;
    try {
      await this.request('DELETE', this.sessionPath(''));
    } catch {
      // The program may already have ended.
    }
    this.session = null;
  }
}

export async function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// WebKitWebDriver and a session that starts the program through a launcher recording its exit
// code. The driver and the program it launches share one namespace (see desktop.mjs).
export async function startSession(display, { home, env = {}, program, args = [] }) {
  const recorder = exitRecorder(home, program);
  const port = await freePort();
  const driverProcess = spawn(...namespaced('WebKitWebDriver', [`--port=${port}`]), {
    env: display.env({ ...programEnv(home), PELMAR_AUTOMATION: '1', ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // The program's own output comes through the driver's.
  let output = '';
  driverProcess.stdout.on('data', (chunk) => (output += chunk));
  driverProcess.stderr.on('data', (chunk) => (output += chunk));
  const ended = new Promise((resolve) => driverProcess.on('exit', resolve));
  const driver = new WebDriver(`http://127.0.0.1:${port}`);
  const stop = async () => {
    await driver.stop();
    driverProcess.kill('SIGKILL');
    await ended;
  };
  try {
    await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 'the WebDriver server');
    await driver.start(recorder.script, args);
  } catch (error) {
    await stop();
    throw error;
  }
  return { driver, recorder, stop, output: () => output };
}
