import { safeLocalStorage } from './safeLocalStorage';

// The store's copy of this machine's bot ids. The local bot registry alone writes "local_bot_ids";
// here it is only read, once, when the front end loads.
export const LOCAL_BOT_IDS_KEY = 'local_bot_ids';

export function parseLocalBotIds(text: string | null): string[] {
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter((id) => typeof id === 'string' || typeof id === 'number').map(String);
  } catch {
    return [];
  }
}

let cache: string[] = parseLocalBotIds(safeLocalStorage.getItem(LOCAL_BOT_IDS_KEY) as string | null);

export function readLocalBotIdCache(): string[] {
  return [...cache];
}

export function writeLocalBotIdCache(ids: readonly string[]): void {
  cache = [...ids];
}
