// The user's experience points.
import type { SetState } from './shared';

export interface ExperienceData {
  totalExp: number;
}

export interface ExperienceActions {
  setTotalExp(exp: number): void;
}

export function experienceData(): ExperienceData {
  return { totalExp: 0 };
}

export function experienceActions(set: SetState): ExperienceActions {
  return { setTotalExp: (totalExp) => set(() => ({ totalExp })) };
}
