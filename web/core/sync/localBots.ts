// The bots of this machine: those the chat service lists under the device whose id is this
// machine's hash. Kept in the settings store under "bot_ids" (web storage "local_bot_ids" only
// when that write fails), mirrored into the store's bot id cache, refreshed from the service.
import { apiClient, type ApiClient } from '../api/client';
import { getMachineHash } from '../identity';
import { invokeForPage } from '../native';
import { currentScope, isSessionEnded } from '../session';
import { LOCAL_BOT_IDS_KEY, safeLocalStorage, writeLocalBotIdCache } from '../store';

const SETTINGS_KEY = 'bot_ids';

// One list for the page's life, this machine's record of its bots (emptied when their user's
// sign-in ends); replacing it empties and refills this same array.
export const localBotIds: string[] = [];

// Bumped by every replacement, so a slow start-up read never overrides a newer list.
let generation = 0;

function replaceList(ids: readonly string[]): void {
  generation += 1;
  localBotIds.splice(0, localBotIds.length, ...ids);
  writeLocalBotIdCache(ids);
}

function idList(value: unknown): string[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter((id) => typeof id === 'string' || typeof id === 'number').map(String);
}

// The web storage copy; null when there is none, it is no list or can't be parsed.
function readStoredList(logFailure: boolean): string[] | null {
  const text = safeLocalStorage.getItem(LOCAL_BOT_IDS_KEY) as string | null;
  if (text === null) return null;
  try {
    return idList(JSON.parse(text));
  } catch (error) {
    if (logFailure) console.warn('[ServerSync] Failed to restore localBotIds:', error);
    return null;
  }
}

async function readSettingsList(): Promise<string[] | null> {
  try {
    const value = await invokeForPage<unknown>('read_pelmar_config', { key: SETTINGS_KEY });
    if (typeof value !== 'object' || value === null) return null;
    return idList((value as { bot_ids?: unknown }).bot_ids);
  } catch {
    return null;
  }
}

async function save(ids: readonly string[]): Promise<void> {
  try {
    await invokeForPage('write_pelmar_config', { key: SETTINGS_KEY, value: { bot_ids: [...ids] } });
    console.log('[ServerSync] Saved bot_ids to file:', ids.length);
  } catch {
    safeLocalStorage.setItem(LOCAL_BOT_IDS_KEY, JSON.stringify(ids));
  }
}

// Replaces the list and its store-side copy, then saves it; never rejects.
export async function setLocalBotIds(ids: readonly string[]): Promise<void> {
  const list = [...ids];
  replaceList(list);
  console.log('[ServerSync] Local bot IDs set:', list);
  await save(list);
}

// Asks the service which bots belong to this machine; a failure keeps the list as it was, and so
// does an answer that comes after the user's sign-in ended (`api` is bound to it).
export async function refreshLocalBotIds(userId: string, api: ApiClient = apiClient.in(currentScope())): Promise<void> {
  try {
    const hash = await getMachineHash();
    const answer = await api.getBots(userId, hash);
    const device = answer?.devices?.find((d) => d.device_id === hash);
    const ids = (device?.bots ?? []).map((bot) => String(bot.bot_id));
    await setLocalBotIds(ids);
    console.log(`[ServerSync] Local bot IDs refreshed (machineHash=${hash}):`, ids);
  } catch (error) {
    if (!isSessionEnded(error)) console.error('[ServerSync] refreshLocalBotIds failed:', error);
  }
}

async function loadSaved(): Promise<void> {
  const restored = readStoredList(true);
  if (restored && restored.length > 0) {
    replaceList(restored);
    console.log('[ServerSync] Restored localBotIds from localStorage (init):', restored);
  }
  const before = generation;

  let loaded: string[] | null = null;
  const fromFile = await readSettingsList();
  if (fromFile && fromFile.length > 0) {
    loaded = fromFile;
    console.log('[ServerSync] Loaded bot_ids from file:', fromFile.length);
  } else {
    const stored = readStoredList(false);
    if (stored && stored.length > 0) {
      loaded = stored;
      console.log('[ServerSync] Loaded bot_ids from localStorage (fallback):', stored);
      await invokeForPage('write_pelmar_config', { key: SETTINGS_KEY, value: { bot_ids: stored } }).catch(() => {});
    }
  }
  if (loaded && generation === before) {
    replaceList(loaded);
    console.log('[ServerSync] Overridden localBotIds from file:', loaded);
  }
}

// Settles once the saved list has been read at load.
export const localBotIdsLoaded: Promise<void> = loadSaved();
