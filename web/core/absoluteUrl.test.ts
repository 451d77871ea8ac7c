import { describe, expect, it } from 'vitest';
import { absoluteUrl, avatarPath } from './absoluteUrl';
import { API_BASE_URL } from './service/config';

describe('absoluteUrl', () => {
  it.each([
    ['/uploads/a.png', `${API_BASE_URL}/uploads/a.png`],
    ['uploads/a.png', `${API_BASE_URL}/uploads/a.png`],
    ['https://cdn.test/a.png', 'https://cdn.test/a.png'],
    ['http://cdn.test/a.png', 'http://cdn.test/a.png'],
    ['HTTPS://cdn.test/a.png', 'HTTPS://cdn.test/a.png'],
    ['httpfiles/a.png', `${API_BASE_URL}/httpfiles/a.png`],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('%j', (url, expected) => expect(absoluteUrl(url)).toBe(expected));
});

describe('avatarPath', () => {
  it.each([
    ['https://cdn.example/x/a.png?v=1', '/x/a.png'],
    ['/x/a.png', '/x/a.png'],
    ['data:image/png;base64,AAA', ''], // a local picture is never sent to the service
    ['http//broken', 'http//broken'],
    ['httpx://host/a.png', 'httpx://host/a.png'],
  ])('path of %j', (value, path) => {
    expect(avatarPath(value)).toBe(path);
  });
});
