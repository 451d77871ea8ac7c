import { describe, expect, it } from 'vitest';
import { EMOJI_CATEGORIES } from './emoji';

describe('EMOJI_CATEGORIES', () => {
  it('holds the five categories with their sizes and ends, each emoji once', () => {
    expect(EMOJI_CATEGORIES.map((c) => [c.name, c.emojis.length, c.emojis[0], c.emojis.at(-1)])).toEqual([
      ['表情', 76, '😀', '🤖'],
      ['手势', 44, '👍', '🦠'],
      ['动物', 97, '🐶', '🐓'],
      ['食物', 94, '🍎', '🍯'],
      ['物品', 129, '⌚', '🧧'],
    ]);
    for (const c of EMOJI_CATEGORIES) expect(new Set(c.emojis).size).toBe(c.emojis.length);
  });
});
