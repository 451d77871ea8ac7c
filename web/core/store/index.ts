export { useAppStore, createAppStore, DUPLICATE_CONTENT_WINDOW_MS } from './appStore';
export type { AppData, AppActions, AppState } from './appState';
export { initialAppData, signedOutData } from './appState';
export { readLocalBotIdCache, writeLocalBotIdCache, LOCAL_BOT_IDS_KEY } from './localBotIdCache';
export { safeLocalStorage } from './safeLocalStorage';
export { STORE_STORAGE_KEY, STORE_VERSION, KEPT_FIELDS, UNKEPT_FIELDS } from './persistence';
export type { KeptState } from './persistence';
export * from './types';
export { communityUnreadCount } from './slices/communities';
