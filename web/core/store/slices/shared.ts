// What every slice of the store is built with.
import type { AppState } from '../appState';

export type SetState = (fn: (state: AppState) => Partial<AppState> | AppState) => void;

export function withoutKey<V>(map: Record<string, V>, key: string): Record<string, V> {
  const next = { ...map };
  delete next[key];
  return next;
}
