import { describe, expect, it } from 'vitest';
import { absoluteUrl } from './absoluteUrl';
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
