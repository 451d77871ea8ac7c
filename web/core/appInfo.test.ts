import { describe, expect, it } from 'vitest';
import { appInfo } from './appInfo';

describe('appInfo', () => {
  it('carries an https chat base URL without a trailing slash', () => {
    expect(appInfo.chatBaseUrl).toMatch(/^https:\/\/[^/]+/);
    expect(appInfo.chatBaseUrl.endsWith('/')).toBe(false);
  });
});
