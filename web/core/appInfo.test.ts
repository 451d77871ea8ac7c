import { afterEach, describe, expect, it, vi } from 'vitest';
import { appInfo } from './appInfo';

describe('appInfo', () => {
  afterEach(() => {
    delete window.__PELMAR_CHAT_BASE_URL__;
    vi.resetModules();
  });

  it('carries an https chat base URL without a trailing slash', () => {
    expect(appInfo.chatBaseUrl).toMatch(/^https:\/\/[^/]+/);
    expect(appInfo.chatBaseUrl.endsWith('/')).toBe(false);
  });

  it.each([
    ['the run-time address when the native side set one', 'http://127.0.0.1:4567', 'http://127.0.0.1:4567'],
    ['the built-in address for an empty setting', '', appInfo.chatBaseUrl],
  ])('takes %s', async (_name, setting, expected) => {
    window.__PELMAR_CHAT_BASE_URL__ = setting;
    vi.resetModules();
    const fresh = await import('./appInfo');
    expect(fresh.appInfo.chatBaseUrl).toBe(expected);
  });
});
