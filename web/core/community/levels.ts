// Experience levels: ten titles of five sub-levels each, then the top title.

export const LEVEL_TITLES = [
  '新手',
  '小虾',
  '学徒',
  '匠人',
  '精英',
  '高手',
  '大牛',
  '大师',
  '宗师',
  '传奇',
  '大宗师',
] as const;

export type LevelTitle = (typeof LEVEL_TITLES)[number];

export const TITLE_EMOJI: Readonly<Record<string, string>> = {
  新手: '🌱',
  小虾: '🦐',
  学徒: '📖',
  匠人: '🔧',
  精英: '💎',
  高手: '⚔️',
  大牛: '🏆',
  大师: '🎓',
  宗师: '🏛️',
  传奇: '🌟',
  大宗师: '👑',
};

export const SUB_LEVELS_PER_TITLE = 5;
const RANKED_TITLES = 10;
// Shares of a title's base that its sub-levels cost, in percent (integers keep the rounding exact).
const SUB_LEVEL_SHARES = [10, 15, 20, 25, 30];

export const TOP_TITLE: LevelTitle = '大宗师';
export const MAX_LEVEL = RANKED_TITLES * SUB_LEVELS_PER_TITLE;

export function titleBase(titleIndex: number): number {
  return Math.floor((titleIndex + 1) ** 3 * 50);
}

// Points each sub-level of a title costs, each rounded down on its own.
export function subLevelCosts(titleIndex: number): number[] {
  const base = titleBase(titleIndex);
  return SUB_LEVEL_SHARES.map((share) => Math.floor((base * share) / 100));
}

export interface LevelInfo {
  level: number;
  title: LevelTitle;
  currentExp: number;
  nextExp: number;
  progress: number;
}

export function getLevelInfo(totalExp: number): LevelInfo {
  // A missing or broken total counts as none rather than running past every threshold.
  let remaining = Number.isFinite(totalExp) && totalExp > 0 ? totalExp : 0;
  let level = 0;
  for (let t = 0; t < RANKED_TITLES; t++) {
    for (const cost of subLevelCosts(t)) {
      if (remaining < cost) {
        return {
          level,
          title: LEVEL_TITLES[t],
          currentExp: remaining,
          nextExp: cost,
          progress: Math.min((remaining / cost) * 100, 100),
        };
      }
      remaining -= cost;
      level += 1;
    }
  }
  return { level: MAX_LEVEL, title: TOP_TITLE, currentExp: 0, nextExp: 0, progress: 100 };
}
