import { describe, expect, it } from 'vitest';
import { errorMessage, failureText } from './failure';

describe('errorMessage and failureText', () => {
  it.each([
    ['an Error', new Error('offline'), 'offline'],
    ['a text', 'refused', 'refused'],
    ['an object with a message', { message: 'HTTP 500' }, 'HTTP 500'],
    ['an Error without a message', new Error(''), undefined],
    ['a blank text', '  ', undefined],
    ['a blank message', { message: ' ' }, undefined],
    ['a message that is no text', { message: 42 }, undefined],
    ['null', null, undefined],
    ['undefined', undefined, undefined],
    ['a number', 7, undefined],
  ])('%s', (_name, error, message) => {
    expect(errorMessage(error)).toBe(message);
    expect(failureText(error, 'fallback')).toBe(message ?? 'fallback');
  });
});
