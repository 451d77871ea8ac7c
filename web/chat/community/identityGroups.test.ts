import { describe, expect, it } from 'vitest';
import { identityNameColor, IDENTITY_GROUP_COLORS, PERMISSION_LEVEL_EMOJI } from './identityGroups';

describe('identityNameColor', () => {
  it.each([
    ['#3B82F6', true, '#3B82F6'],
    ['#3B82F6', false, '#6B7280'],
    [undefined, true, '#808080'],
    [null, false, '#6B7280'],
    ['', true, '#808080'],
  ])('%s online=%s gives %s', (color, online, expected) => expect(identityNameColor(color, online)).toBe(expected));
});

describe('tables', () => {
  it('marks levels 4, 3 and 1 with the emoji presentation selector', () => {
    expect([4, 3, 1].every((l) => PERMISSION_LEVEL_EMOJI[l].endsWith('\uFE0F'))).toBe(true);
    expect(PERMISSION_LEVEL_EMOJI[5]).toBe('👑');
  });

  it('offers nine colours, red first', () => {
    expect(IDENTITY_GROUP_COLORS).toHaveLength(9);
    expect(IDENTITY_GROUP_COLORS[0]).toEqual({ name: '红色', value: '#EF4444' });
    expect(IDENTITY_GROUP_COLORS.find((c) => c.name === '黑色')?.value).toBe('#9CA3AF');
  });
});
