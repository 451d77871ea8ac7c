// Reading and pressing what the page shows, and the roads several GUI tests walk through it
// (signing in, making a bot in the bot manager), for a driver of webdriver.mjs.
import assert from 'node:assert/strict';
import { waitFor } from './desktop.mjs';

export const present = (driver, css) => driver.execute('return document.querySelector(arguments[0]) !== null;', [css]);
export const textOf = (driver, css) => driver.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
export const valueOf = (driver, css) => driver.execute('return document.querySelector(arguments[0])?.value ?? null;', [css]);

// The page rectangle of the first element matching `css`, or null.
export const rectOf = (driver, css) => driver.execute(
  `const el = document.querySelector(arguments[0]);
   if (!el) return null;
   const r = el.getBoundingClientRect();
   return { x: r.x, y: r.y, width: r.width, height: r.height };`,
  [css],
);

// The screen point of a page point: the window has no frame, and a CSS pixel is a screen pixel.
export async function screenPoint(display, x, y) {
  const info = await display.windowInfo(await waitFor(() => display.windowId(), 'the window'));
  return [Math.round(info.x + x), Math.round(info.y + y)];
}

// A click of the display's pointer at a page point. Unlike a driver click, it does not wait for
// the page to answer, so it also works for a press that hides or ends the window.
export async function pointerClickAt(display, x, y) {
  const [sx, sy] = await screenPoint(display, x, y);
  await display.x('xdotool', ['mousemove', '--sync', String(sx), String(sy), 'click', '1']);
}

export async function pointerClick(driver, display, css) {
  const r = await rectOf(driver, css);
  assert.ok(r, `${css} is on the page`);
  await pointerClickAt(display, r.x + r.width / 2, r.y + r.height / 2);
}

// Clicks the first element under `scope` whose text holds `text`, as a pointer would.
export function tryClickText(driver, scope, text) {
  return driver.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
     if (!el) return false;
     el.scrollIntoView();
     el.click();
     return true;`,
    [scope, text],
  );
}

export async function clickText(driver, scope, text) {
  assert.ok(await tryClickText(driver, scope, text), `no "${text}" in ${scope}`);
}

// Reloads the page, after `setup` (a script run in it with `args`), and waits for the new
// document: until it is there, the old one still answers every query.
export async function reload(driver, setup = '', args = []) {
  await driver.execute(`${setup}\nwindow.__oldPage = true;\nlocation.reload();`, args);
  await waitFor(() => driver.execute('return window.__oldPage === undefined && document.readyState === "complete";'),
    'the page to reload', 60000);
}

// Signs an account in on the login screen and waits for the workspace's first channel.
export async function signIn(driver, account) {
  await waitFor(() => present(driver, '[data-testid="login-screen"] input[placeholder="请输入密码"]'), 'the login form', 60000);
  // The remembered account of the last sign-in fills the form until the user edits it, and may
  // come in after the form shows (the keyring answers slowly under load): a key typed into each
  // field is the edit that ends that fill, so it cannot land in the middle of the typing below.
  for (const css of ['input[placeholder="请输入ID号、邮箱或手机号"]', 'input[placeholder="请输入密码"]']) {
    await driver.type(await driver.find(css), ' ');
  }
  // The fields may hold the remembered account: empty them as typing would.
  await driver.execute(
    `const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     for (const input of document.querySelectorAll('[data-testid="login-screen"] input')) {
       set.call(input, '');
       input.dispatchEvent(new Event('input', { bubbles: true }));
     }`,
  );
  await driver.type(await driver.find('input[placeholder="请输入ID号、邮箱或手机号"]'), account.email);
  await driver.type(await driver.find('input[placeholder="请输入密码"]'), account.password);
  await driver.click(await driver.find('button.auth-submit'));
  await waitFor(async () => {
    // A refused sign-in says why with the time-out.
    const refused = await textOf(driver, '[data-testid="login-error"]');
    if (refused) throw new Error(`the login screen says "${refused}"`);
    return !(await present(driver, '[data-testid="login-screen"]'));
  }, 'the login screen to close', 30000);
  await waitFor(async () => (await textOf(driver, '[data-testid="header-title"]')) === '# 综合', 'the first channel', 30000);
}

export async function openBotManager(driver) {
  await driver.click(await driver.find('[data-testid="user-badge"]'));
  await clickText(driver, '[data-testid="user-settings"] nav button', '我的机器人');
  await waitFor(() => present(driver, '[data-testid="bots-section"]'), 'the bot manager');
}

// Makes a bot from a template in the open bot manager; answers its agent id.
export async function createFromTemplate(driver, templateName) {
  await clickText(driver, '[data-testid="bots-section"] button', '模板创建机器人');
  // The tiles may render again while the template list loads: find and click in one step, until
  // the form holds the template and its create button can be pressed.
  const ready = () => driver.execute(
    `const dialog = document.querySelector('[data-testid="template-bot-dialog"]');
     const button = dialog && [...dialog.querySelectorAll('button')].find((b) => b.textContent.includes('创建并绑定'));
     return Boolean(button && !button.disabled && dialog.querySelector('input[placeholder="请输入机器人名称"]').value === arguments[0]);`,
    [templateName],
  );
  await waitFor(async () => {
    if (await ready()) return true;
    await tryClickText(driver, '[data-testid="template-tile"]', templateName);
    return ready();
  }, 'the template to fill the form');
  const idField = '[data-testid="template-bot-dialog"] input.bots-mono';
  let agentId = await valueOf(driver, idField);
  const started = Date.now();
  const errorText = () => textOf(driver, '[data-testid="template-bot-dialog"] .bots-error');
  // Ends once the dialog closed or shows an error other than `shown` (the one before the press).
  const create = async (shown = null) => {
    await clickText(driver, '[data-testid="template-bot-dialog"] button', '创建并绑定');
    await waitFor(async () => !(await present(driver, '[data-testid="template-bot-dialog"]'))
      || ![null, shown].includes(await errorText()), 'the creation to end', 120000);
  };
  await create();
  // Pressed before the dialog had checked the id against the local agents: it proposes the next
  // free id and asks for another press, as it would a user.
  const proposal = await errorText();
  if (proposal?.includes('已改为')) {
    agentId = await valueOf(driver, idField);
    await create(proposal);
  }
  assert.equal(await errorText(), null, 'the dialog closes without an error');
  console.log(`bot "${templateName}" (agent ${agentId}) ready after ${Date.now() - started} ms`);
  return agentId;
}
