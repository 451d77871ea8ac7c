import { describe, expect, it } from 'vitest';
import { errorText } from './errors';

// WebKit's error.stack: the frames alone, without the message.
function webkitError(message: string): Error {
  const error = new Error(message);
  error.stack = 'Dv@pelmar://localhost/assets/index-abc.js:12:345\nmention@pelmar://localhost/assets/index-abc.js:13:1';
  return error;
}

describe('errorText', () => {
  it.each([
    ['a WebKit error: its message, then its frames', webkitError('RPC chat.send: refused'), 'Error: RPC chat.send: refused\nDv@pelmar://localhost/assets/index-abc.js:12:345\nmention@pelmar://localhost/assets/index-abc.js:13:1'],
    ['an error without frames', Object.assign(new Error('offline'), { stack: undefined }), 'Error: offline'],
    ['a text', 'not connected', 'not connected'],
    ['an object', { code: 'UNAVAILABLE' }, '{"code":"UNAVAILABLE"}'],
  ])('%s', (_case, error, text) => {
    expect(errorText(error)).toBe(text);
  });

  it("keeps a V8 stack, which starts with the message, as it is", () => {
    const error = new TypeError('x is not a function');
    expect(errorText(error)).toBe(error.stack);
    expect(errorText(error).startsWith('TypeError: x is not a function\n')).toBe(true);
  });
});
