import { describe, expect, it } from 'vitest';
import { isSequentialRun, validatePassword } from './password';

describe('validatePassword', () => {
  it.each([
    ['12345', '密码长度至少6位'],
    ['', '密码长度至少6位'],
    ['abcdefghijklmnopqrstu', '密码长度不能超过20位'],
    ['111111', '密码不能为重复的数字'],
    ['000000000000', '密码不能为重复的数字'],
    ['123456', '密码不能为连续的数字'],
    ['0123456789', '密码不能为连续的数字'],
    ['654321', '密码不能为连续的数字'],
    ['123457', undefined],
    ['abcdef', undefined],
    ['111112', undefined],
    ['12345a', undefined],
    ['abcdefghijklmnopqrst', undefined],
    // Outside the Basic Multilingual Plane a character counts twice.
    ['😀😀😀', undefined],
    ['😀😀', '密码长度至少6位'],
    // Full-width digits are not ASCII digits: only the length rules apply.
    ['１１１１１１', undefined],
  ])('%j -> %j', (password, expected) => {
    expect(validatePassword(password)).toBe(expected);
  });

  it('applies the length rule before the digit rules', () => {
    expect(validatePassword('11111')).toBe('密码长度至少6位');
    expect(validatePassword('1'.repeat(21))).toBe('密码长度不能超过20位');
  });
});

describe('isSequentialRun', () => {
  it.each([
    ['a', true],
    ['', true],
    ['abc', true],
    ['cba', true],
    ['1235', false],
    ['121', false],
    ['aa', false],
  ])('%j -> %j', (text, expected) => {
    expect(isSequentialRun(text)).toBe(expected);
  });
});
