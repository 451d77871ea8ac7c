import { describe, expect, it } from 'vitest';
import { getLevelInfo, LEVEL_TITLES, subLevelCosts, titleBase, TITLE_EMOJI } from './levels';

describe('level curve', () => {
  // title, base, sub-level costs, total at the start of the title
  it.each([
    ['新手', 50, [5, 7, 10, 12, 15], 0],
    ['小虾', 400, [40, 60, 80, 100, 120], 49],
    ['学徒', 1350, [135, 202, 270, 337, 405], 449],
    ['匠人', 3200, [320, 480, 640, 800, 960], 1_798],
    ['精英', 6250, [625, 937, 1250, 1562, 1875], 4_998],
    ['高手', 10800, [1080, 1620, 2160, 2700, 3240], 11_247],
    ['大牛', 17150, [1715, 2572, 3430, 4287, 5145], 22_047],
    ['大师', 25600, [2560, 3840, 5120, 6400, 7680], 39_196],
    ['宗师', 36450, [3645, 5467, 7290, 9112, 10935], 64_796],
    ['传奇', 50000, [5000, 7500, 10000, 12500, 15000], 101_245],
  ] as const)('%s: base %i, costs %j, starts at %i', (title, base, costs, start) => {
    const t = LEVEL_TITLES.indexOf(title);
    expect(titleBase(t)).toBe(base);
    expect(subLevelCosts(t)).toEqual(costs);
    expect(getLevelInfo(start)).toEqual({ level: t * 5, title, currentExp: 0, nextExp: costs[0], progress: 0 });
    if (start > 0) expect(getLevelInfo(start - 1)).toMatchObject({ level: t * 5 - 1, title: LEVEL_TITLES[t - 1] });
  });

  it('has eleven titles, each with its emoji', () => {
    expect(LEVEL_TITLES).toHaveLength(11);
    expect(LEVEL_TITLES.map((t) => TITLE_EMOJI[t])).toEqual([
      '🌱', '🦐', '📖', '🔧', '💎', '⚔️', '🏆', '🎓', '🏛️', '🌟', '👑',
    ]);
  });
});

describe('getLevelInfo', () => {
  it.each([
    [0, 0, '新手', 0, 5, 0],
    [4, 0, '新手', 4, 5, 80],
    [5, 1, '新手', 0, 7, 0],
    [48, 4, '新手', 14, 15, (14 / 15) * 100],
    [49, 5, '小虾', 0, 40, 0],
    [449, 10, '学徒', 0, 135, 0],
    [151_244, 49, '传奇', 14_999, 15_000, (14_999 / 15_000) * 100],
    [151_245, 50, '大宗师', 0, 0, 100],
    [10_000_000, 50, '大宗师', 0, 0, 100],
  ])('%i points: level %i, %s, %i of %i', (total, level, title, currentExp, nextExp, progress) => {
    expect(getLevelInfo(total)).toEqual({ level, title, currentExp, nextExp, progress });
  });

  it.each([-3, Number.NaN, undefined as unknown as number])('counts a broken total (%s) as none', (total) => {
    expect(getLevelInfo(total)).toEqual({ level: 0, title: '新手', currentExp: 0, nextExp: 5, progress: 0 });
  });
});
