// A small W3C WebDriver client over fetch, for driving the real program through WebKitWebDriver.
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

// Polls until check() answers a truthy value or the time runs out.
export async function waitFor(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}
