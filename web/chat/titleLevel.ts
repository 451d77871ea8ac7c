// The title bar's level: the service's figures for the signed-in user, where it gives them.
import { getLevelInfo } from '../core/community';
import { apiClient, type UserXP } from './services';

export interface TitleLevel {
  level: number;
  title: string;
  exp: number;
  nextExp: number;
  progress: number;
}

/** The level shown in the bar: the service's figures where it gives them, else the local rule. */
export function levelFromAnswer(answer: UserXP): TitleLevel {
  const local = getLevelInfo(answer.exp);
  const span = answer.xp_for_level;
  return {
    level: answer.level ?? local.level,
    title: answer.title || local.title,
    exp: answer.xp_in_level ?? local.currentExp,
    nextExp: span ?? local.nextExp,
    progress: span !== undefined && span > 0 ? Math.round(((answer.xp_in_level ?? 0) / span) * 100) : 100,
  };
}

export async function loadTitleLevel(userId: string): Promise<TitleLevel> {
  return levelFromAnswer(await apiClient.getUserXP(userId));
}
