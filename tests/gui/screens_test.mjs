// Every screen of the window as a new user meets it on a fresh desktop, through the pointer of the
// display: the wizard, the login screen, the registration screen, the device check and the
// workspace each have working minimise and close buttons and a strip that drags the window; the
// login screen's Chinese text and emoji are drawn with real glyphs; every section of the settings
// menu can be reached at the window's size; the settings window is the large dialog at a small
// and at a large window, its every page laid out at its width; and the privacy page's select is
// readable in the dark theme.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { promisify } from 'node:util';
import { busCall, convert, makeGatewayHome, sleep, startTrayHost, trayName, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';
import * as page from './page.mjs';
import { startChatService, DEMO_ACCOUNTS } from '../../tools/stand-ins/chat-service.mjs';

const run = promisify(execFile);

let service;
let host;
let updates;
let versionAsks = 0;
const env = {};
// A tray host on the bus: a close hides the window to the tray (without one it ends the program).
// An update server whose version document names no newer version: every check ends "latest".
function startUpdateServer() {
  const server = http.createServer((req, res) => {
    if (req.url !== '/api/pelmar/version') {
      res.writeHead(404).end();
      return;
    }
    versionAsks += 1;
    const pkg = (name) => `http://127.0.0.1:${server.address().port}/pkg/${name}`;
    const doc = { version: '0.0.0', changelog: [], deb_url: pkg('p.deb'), rpm_url: pkg('p.rpm'), appimage_url: pkg('p.AppImage') };
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(doc));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const program = useProgram({
  home: makeGatewayHome,
  gateway: true,
  env,
  prepare: async () => {
    service = await startChatService();
    env.PELMAR_CHAT_BASE_URL = service.url;
    updates = await startUpdateServer();
    env.PELMAR_API = `http://127.0.0.1:${updates.address().port}`;
    host = await startTrayHost();
  },
  stopped: async () => {
    await host?.stop();
    await service?.close();
    updates?.close();
  },
});
const { driver, display } = program;

const present = (css) => page.present(driver, css);
const rectOf = (css) => page.rectOf(driver, css);
// Whether what a pointer at this page point meets is inside `css` (and not inside `not`).
const hits = (x, y, css, not = null) => driver.execute(
  `const el = document.elementFromPoint(arguments[0], arguments[1]);
   return Boolean(el && el.closest(arguments[2]) && !(arguments[3] && el.closest(arguments[3])));`,
  [x, y, css, not],
);

async function windowId() {
  return waitFor(() => display.windowId(), 'the window');
}
const onScreen = (x, y) => page.screenPoint(display, x, y);
const pointerClick = (x, y) => page.pointerClickAt(display, x, y);
const centre = (r) => [r.x + r.width / 2, r.y + r.height / 2];

async function restore(id) {
  await display.x('xdotool', ['windowactivate', '--sync', String(id)]);
  await waitFor(async () => (await display.windowState(id)) === 'Normal' && (await display.windowInfo(id)).mapped,
    'the window to come back');
}

const closeLines = () => program.output().split('close_window command called').length - 1;

// The strip of the screen `scope`: its minimise and close buttons work under the pointer, and a
// press-and-move on the strip outside them moves the window.
async function checkStrip(scope, strip) {
  const id = await windowId();
  const controls = `${scope} [data-testid="window-controls"]`;
  const button = async (title) => {
    const css = `${controls} button[title="${title}"]`;
    const r = await rectOf(css);
    assert.ok(r, `${scope} has the button ${title}`);
    const [x, y] = centre(r);
    assert.ok(await hits(x, y, css), `nothing covers ${title} on ${scope}`);
    return [x, y];
  };

  await pointerClick(...(await button('最小化')));
  await waitFor(async () => (await display.windowState(id)) === 'Iconic', `${scope}: 最小化 to minimise the window`);
  await restore(id);

  // A close hides the window to the tray; the tray icon brings it back.
  const closes = closeLines();
  await pointerClick(...(await button('关闭')));
  await waitFor(() => closeLines() === closes + 1, `${scope}: 关闭 to ask the program to close the window`);
  await waitFor(async () => (await display.windowState(id)) === 'Withdrawn', `${scope}: 关闭 to hide the window to the tray`);
  await busCall(await waitFor(trayName, 'the tray icon'), '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', '10', '10');
  await waitFor(async () => (await display.windowState(id)) === 'Normal' && (await display.windowInfo(id)).mapped,
    `${scope}: the tray icon to bring the window back`);

  // A spot of the strip with no control on it.
  const r = await rectOf(`${scope} ${strip}`);
  assert.ok(r, `${scope} has its strip`);
  const [px, py] = [r.x + r.width * 0.45, r.y + r.height / 2];
  assert.ok(await hits(px, py, `${scope} ${strip}`, controls), `the strip of ${scope} is uncovered`);
  for (const [dx, dy] of [[90, 60], [-90, -60]]) await drag(id, await onScreen(px, py), dx, dy, scope);
}

// Presses at a screen point and moves the pointer by dx,dy. The window follows from wherever the
// pointer is when the program has started the move: the pointer creeps on until the window moves,
// and from there the window must follow it exactly.
async function drag(id, [sx, sy], dx, dy, scope) {
  const move = (x, y) => display.x('xdotool', ['mousemove', '--sync', String(Math.round(x)), String(Math.round(y))]);
  const before = await display.windowInfo(id);
  await display.x('xdotool', ['mousemove', '--sync', String(sx), String(sy), 'mousedown', '1']);
  let [x, y] = [sx, sy];
  let engaged = null;
  try {
    for (let step = 0; step < 40 && !engaged; step++) {
      [x, y] = [x + dx / 45, y + dy / 45];
      await move(x, y);
      await sleep(50);
      const now = await display.windowInfo(id);
      if (now.x !== before.x || now.y !== before.y) engaged = { x, y, window: now };
    }
    assert.ok(engaged, `${scope}: pressing the strip and moving starts moving the window`);
    await move(sx + dx, sy + dy);
  } finally {
    await display.x('xdotool', ['mouseup', '1']);
  }
  const [wx, wy] = [engaged.window.x + (sx + dx - engaged.x), engaged.window.y + (sy + dy - engaged.y)];
  await waitFor(async () => {
    const after = await display.windowInfo(id);
    return Math.abs(after.x - wx) <= 4 && Math.abs(after.y - wy) <= 4;
  }, `${scope}: the window to follow the pointer to ${Math.round(wx)},${Math.round(wy)}`, 10000);
}

// The picture a text makes when drawn with an element's own font (white on nothing), and how
// many of its pixels are coloured.
const drawn = (css, texts) => driver.execute(
  `const style = getComputedStyle(document.querySelector(arguments[0]));
   return arguments[1].map((text) => {
     const canvas = document.createElement('canvas');
     canvas.width = 96;
     canvas.height = 96;
     const g = canvas.getContext('2d');
     g.font = style.fontWeight + ' 64px ' + style.fontFamily;
     g.fillStyle = '#ffffff';
     g.textBaseline = 'top';
     g.fillText(text, 8, 8);
     const data = g.getImageData(0, 0, 96, 96).data;
     let coloured = 0;
     for (let i = 0; i < data.length; i += 4) {
       if (data[i + 3] > 128 && Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]) > 60) coloured++;
     }
     return { text, picture: canvas.toDataURL(), coloured };
   });`,
  [css, texts],
);
// A code point no font has: what the missing-glyph box looks like in that font.
const MISSING = '\u0378';

// WCAG contrast of two sRGB colours [r, g, b] (0..255).
function contrast(a, b) {
  const lum = ([r, g, bl]) => {
    const f = (c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(bl);
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The colours of a screen rectangle with their pixel counts, most frequent first.
async function colours(rect) {
  const shot = path.join(program.home, 'select.png');
  await display.x('import', ['-window', 'root', shot]);
  const crop = `${Math.round(rect.width)}x${Math.round(rect.height)}+${Math.round(rect.x)}+${Math.round(rect.y)}`;
  const { stdout } = await run(convert, [shot, '-crop', crop, '+repage', '-format', '%c', 'histogram:info:-']);
  return stdout.split('\n').map((line) => line.match(/^\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)/))
    .filter(Boolean).map((m) => ({ count: Number(m[1]), rgb: [Number(m[2]), Number(m[3]), Number(m[4])] }))
    .sort((a, b) => b.count - a.count);
}

describe('a fresh desktop, screen by screen', () => {
  test('the wizard has window controls and a draggable strip', program.withOutput(async () => {
    await waitFor(() => present('[data-testid="wizard-config"]'), 'the wizard form', 90000);
    await checkStrip('[data-testid="ai-wizard"]', '[data-testid="drag-strip"]');
    // The test desktop reduces motion: the lightning stands still (it bounces on other desktops).
    assert.equal(await driver.execute('return getComputedStyle(document.querySelector(".wizard-emoji")).animationName;'), 'none');
  }));

  test("the login screen's Chinese text and emoji are drawn with real glyphs", program.withOutput(async () => {
    await page.clickText(driver, '[data-testid="ai-wizard"] button', '跳过，稍后配置');
    await waitFor(() => present('[data-testid="login-screen"] .auth-title'), 'the login screen', 60000);
    const title = '[data-testid="login-screen"] .auth-title';
    const emoji = '[data-testid="login-screen"] .auth-emoji';
    assert.equal(await page.textOf(driver, title), '欢迎回来');
    const chars = await drawn(title, [...'欢迎回来', MISSING]);
    const box = chars.pop().picture;
    for (const c of chars) assert.notEqual(c.picture, box, `"${c.text}" is drawn as the missing-glyph box`);
    assert.equal(new Set(chars.map((c) => c.picture)).size, 4, 'four characters, four glyphs');
    // The screen's own emoji, and the wizard's two (the lightning is also a plain text symbol in
    // the desktop's font).
    const emojis = await drawn(emoji, [(await page.textOf(driver, emoji)).trim(), '⚡', '🤖', MISSING]);
    const emojiBox = emojis.pop().picture;
    for (const e of emojis) {
      assert.notEqual(e.picture, emojiBox, `${e.text} is drawn as the missing-glyph box`);
      assert.ok(e.coloured > 200, `${e.text} is drawn in colour (${e.coloured} coloured pixels)`);
    }
  }));

  test('the login screen has window controls and a draggable strip', program.withOutput(async () => {
    await checkStrip('[data-testid="login-screen"]', '[data-testid="drag-strip"]');
  }));

  test('the registration screen has window controls and a draggable strip', program.withOutput(async () => {
    await page.clickText(driver, '[data-testid="login-screen"] button', '立即注册');
    await waitFor(() => present('[data-testid="register-screen"]'), 'the registration screen');
    await checkStrip('[data-testid="register-screen"]', '[data-testid="drag-strip"]');
    await page.clickText(driver, '[data-testid="register-screen"] button', '立即登录');
    await waitFor(() => present('[data-testid="login-screen"] input[placeholder="请输入密码"]'), 'the login form');
  }));

  test('the device check has window controls and a draggable strip', program.withOutput(async () => {
    const carol = DEMO_ACCOUNTS.carol;
    await driver.type(await driver.find('input[placeholder="请输入ID号、邮箱或手机号"]'), carol.email);
    await driver.type(await driver.find('input[placeholder="请输入密码"]'), carol.password);
    await driver.click(await driver.find('button.auth-submit'));
    await waitFor(() => present('[data-testid="device-verification"]'), 'the device check', 30000);
    await checkStrip('[data-testid="login-screen"]', '[data-testid="drag-strip"]');
    const boxes = await driver.execute('return document.querySelectorAll(".verify-box").length;');
    for (let i = 1; i <= boxes; i++) await driver.type(await driver.find(`.verify-box:nth-child(${i})`), '123456'[i - 1]);
    await page.clickText(driver, '[data-testid="device-verification"] button', '验证并登录');
    await waitFor(async () => !(await present('[data-testid="login-screen"]')), 'the sign-in to finish', 30000);
  }));

  test('the workspace has window controls and a draggable title bar', program.withOutput(async () => {
    await waitFor(() => present('[data-testid="chat-titlebar"]'), 'the workspace');
    await checkStrip('[data-testid="app"]', '[data-testid="chat-titlebar"]');
  }));

  test('every settings section can be reached at the window size', program.withOutput(async () => {
    const info = await display.windowInfo(await windowId());
    assert.deepEqual([info.width, info.height], [1120, 600]);
    await driver.click(await driver.find('[data-testid="user-badge"]'));
    await waitFor(() => present('[data-testid="user-settings"] nav'), 'the settings window');
    const labels = await driver.execute(
      'return [...document.querySelectorAll("[data-testid=\\"user-settings\\"] nav button")].map((b) => b.textContent.trim());',
    );
    assert.equal(labels.length, 11, JSON.stringify(labels));
    const nav = await rectOf('[data-testid="user-settings"] nav');
    for (const label of labels) {
      // Scrolled to by the wheel over the menu, as a user would, then pressed.
      const item = () => driver.execute(
        `const el = [...document.querySelectorAll('[data-testid="user-settings"] nav button')].find((b) => b.textContent.trim() === arguments[0]);
         el.dataset.probe = 'this';
         const r = el.getBoundingClientRect();
         return { x: r.x, y: r.y, width: r.width, height: r.height };`,
        [label],
      );
      let r = await item();
      for (let turn = 0; turn < 30 && !(await hits(...centre(r), '[data-probe="this"]')); turn++) {
        const [sx, sy] = await onScreen(...centre(nav));
        const down = r.y > nav.y;
        await display.x('xdotool', ['mousemove', '--sync', String(sx), String(sy), 'click', down ? '5' : '4']);
        await sleep(150);
        r = await item();
      }
      assert.ok(await hits(...centre(r), '[data-probe="this"]'), `"${label}" can be scrolled to`);
      await pointerClick(...centre(r));
      await waitFor(async () => (await page.textOf(driver, '[data-testid="user-settings"] nav button.active'))?.trim() === label,
        `"${label}" to open`, 5000);
      await driver.execute('delete document.querySelector("[data-probe]").dataset.probe;');
    }
  }));

  test("the privacy page's select is readable in the dark theme", program.withOutput(async () => {
    await page.clickText(driver, '[data-testid="user-settings"] nav button', '隐私与安全');
    await waitFor(() => present('[data-testid="user-settings"] select'), 'the privacy page');
    const css = '[data-testid="user-settings"] select';
    assert.equal(await driver.execute(`return document.querySelector('${css}').selectedOptions[0].textContent;`), '仅好友');
    const background = (await driver.execute(`return getComputedStyle(document.querySelector('${css}')).backgroundColor;`))
      .match(/\d+/g).slice(0, 3).map(Number);
    // The control's face where its text is, away from its border and its arrow, once the page has
    // painted it there with its own background and its text (the element is laid out a frame or
    // more before that, and the page may still move it): its place is read again at every look.
    let found = [];
    await waitFor(async () => {
      const select = await rectOf(css);
      const [x, y] = await onScreen(select.x, select.y);
      found = await colours({ x: x + 3, y: y + 3, width: Math.max(20, select.width - 34), height: select.height - 6 });
      return found.filter((c) => c.count >= 3).length >= 2 && contrast(found[0].rgb, background) < 1.1;
    }, `the select to be painted with its background (${background}) and its text`, 10000);
    const face = found[0].rgb;
    const ink = found.filter((c) => c.count >= 3).map((c) => c.rgb).sort((a, b) => contrast(b, face) - contrast(a, face))[0];
    assert.ok(contrast(ink, face) >= 4.5, `the text (${ink}) on the control (${face}) has a contrast of ${contrast(ink, face).toFixed(2)}`);
    // Drawn with the page's dark colours, not a light native face.
    assert.ok(contrast(face, [0, 0, 0]) < 3, `the control's face (${face}) is dark`);
  }));

  test('the update page names the update server and can check again after every check', program.withOutput(async () => {
    await page.clickText(driver, '[data-testid="user-settings"] nav button', '版本升级');
    await waitFor(() => present('[data-testid="version-section"]'), 'the update page');
    const text = await page.textOf(driver, '[data-testid="version-section"]');
    assert.ok(text.includes(`127.0.0.1:${updates.address().port}`), `the 服务器 row names the update server: ${text}`);
    assert.ok(!text.includes(new URL(service.url).host), `the 服务器 row does not name the chat service: ${text}`);
    const button = '[data-testid="version-section"] .version-foot button';
    await waitFor(() => driver.execute(`return document.querySelector('${button}')?.disabled === false;`), 'the check button');
    for (let press = 1; press <= 2; press++) {
      const asked = versionAsks;
      await driver.execute(`document.querySelector('${button}').scrollIntoView({ block: 'center' });`);
      await driver.click(await driver.find(button));
      await waitFor(() => versionAsks === asked + 1, `check ${press} to ask the update server`);
      let chip;
      await waitFor(async () => (chip = await page.textOf(driver, '[data-testid="version-chip"]'))?.includes('已是最新'),
        `check ${press} to end "latest"`).catch((e) => assert.fail(`${e.message}; the page shows ${chip}`));
      await waitFor(() => driver.execute(`return document.querySelector('${button}').disabled === false;`), `the button to take a press again after check ${press}`);
    }
    assert.equal(await page.textOf(driver, button).then((t) => t.trim()), '已是最新版本');
  }));

  // The settings window grows with the window up to 1040 px and never narrows below 880 px, where
  // its pages still lay out as designed: no page is wider than its column, the bot manager's
  // buttons stand in one row. A picture of every page is left in the home.
  test('the settings window is the large dialog at 1120x600, 960x600 and 1600x900, every page laid out', program.withOutput(async () => {
    const id = await windowId();
    for (const [width, height] of [[1120, 600], [960, 600], [1600, 900]]) {
      await display.x('xdotool', ['windowsize', '--sync', String(id), String(width), String(height)]);
      await waitFor(async () => (await driver.execute('return [innerWidth, innerHeight].join("x");')) === `${width}x${height}`,
        `the page to take the ${width}x${height} window`);
      const labels = await driver.execute(
        'return [...document.querySelectorAll("[data-testid=\\"user-settings\\"] nav button")].map((b) => b.textContent.trim());',
      );
      assert.equal(labels.length, 11);
      for (const [index, label] of labels.entries()) {
        await page.clickText(driver, '[data-testid="user-settings"] nav button', label);
        await waitFor(async () => (await page.textOf(driver, '[data-testid="user-settings"] nav button.active'))?.trim() === label,
          `"${label}" to open`, 5000);
        const m = await driver.execute(
          `const panel = document.querySelector('[data-testid="user-settings"] .ui-modal-panel');
           const column = panel.querySelector('.settings-page');
           const widths = (css) => [...panel.querySelectorAll(css)].map((el) => el.getBoundingClientRect());
           return {
             panel: panel.getBoundingClientRect().width,
             nav: panel.querySelector('.settings-nav').getBoundingClientRect().width,
             column: column.clientWidth,
             content: column.scrollWidth,
             buttonRows: new Set(widths('.bots-button').filter((r) => r.width > 0).map((r) => Math.round(r.top))).size,
           };`,
        );
        const at = `${label} at ${width}x${height}`;
        assert.equal(m.panel, Math.min(1040, width - 32), `${at}: the panel's width`);
        assert.ok(m.column >= m.panel - m.nav - 2 && m.column >= 600, `${at}: the page's column is ${m.column} px of ${m.panel}`);
        assert.ok(m.content <= m.column, `${at}: the page is ${m.content} px wide in a ${m.column} px column`);
        if (label === '我的机器人') assert.equal(m.buttonRows, 1, `${at}: the bot manager's buttons stand in one row`);
        await display.x('import', ['-window', String(id), path.join(program.home, `settings-${width}x${height}-${index}.png`)]);
      }
    }
  }));
});
