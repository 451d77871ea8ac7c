import type { AppData, AppState } from './appState';
import { isRecord } from '../values';

// What of the store survives a restart, and how a stored record is laid over a fresh state.

export const STORE_STORAGE_KEY = 'pelmar-state';
export const STORE_VERSION = 0;

export const KEPT_MESSAGE_CHANNELS = 10;
export const KEPT_MESSAGES_PER_CHANNEL = 200;
export const KEPT_NOTIFICATIONS = 50;

// Never written: the sign-in, the large server lists and the per-conversation live data.
export const UNKEPT_FIELDS = [
  'serverMessages',
  'dmChannels',
  'members',
  'serverToken',
  'serverUser',
  'botThinkingChannels',
  'botThinkingBots',
  'channelEventFeedbacks',
  'servers',
  'serverChannels',
  'serverCommunities',
  'botOnlineStatuses',
  'memberAvatars',
  'channelUnreadCounts',
] as const satisfies readonly (keyof AppData)[];

type UnkeptField = (typeof UNKEPT_FIELDS)[number];
export type KeptState = Omit<AppData, UnkeptField>;

const isBoolean = (v: unknown) => typeof v === 'boolean';
const isNumber = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
const isString = (v: unknown) => typeof v === 'string';
const isIdOrNull = (v: unknown) => v === null || typeof v === 'string';
const isRecordOrNull = (v: unknown) => v === null || isRecord(v);
const isList = (v: unknown) => Array.isArray(v);
const isMapOfLists = (v: unknown) => isRecord(v) && Object.values(v).every(Array.isArray);

// Each kept field with the shape a stored value must have to be taken over.
const KEPT_FIELD_SHAPES: { [K in keyof KeptState]: (value: unknown) => boolean } = {
  connected: isBoolean,
  connecting: isBoolean,
  currentServerId: isIdOrNull,
  currentChannelId: isIdOrNull,
  messages: isMapOfLists,
  membersVersion: isNumber,
  memberSidebarOpen: isBoolean,
  drafts: isRecord,
  addMembersModal: isRecord,
  quotedMessage: isRecordOrNull,
  viewMode: isString,
  lastDMChannelId: isIdOrNull,
  lastCommunityChannelId: isIdOrNull,
  dmMode: isBoolean,
  userSettingsOpen: isBoolean,
  userSettingsDefaultSection: isString,
  userStatus: isString,
  collapsedCategories: isList,
  channelBotRules: isRecord,
  totalExp: isNumber,
  titleBarColor: isRecordOrNull,
  groupChannels: isList,
  notifications: isList,
  botSessionMap: isRecord,
  syncLoadingMore: isBoolean,
  syncHasMoreOld: isBoolean,
  deviceInfo: isRecordOrNull,
  dataOwnerId: isIdOrNull,
};

export const KEPT_FIELDS = Object.keys(KEPT_FIELD_SHAPES) as (keyof KeptState)[];

function trimMessages(messages: AppData['messages']): AppData['messages'] {
  const trimmed: AppData['messages'] = {};
  for (const key of Object.keys(messages).slice(-KEPT_MESSAGE_CHANNELS)) {
    trimmed[key] = messages[key].slice(-KEPT_MESSAGES_PER_CHANNEL);
  }
  return trimmed;
}

// The part of the state written to storage.
export function keptState(state: AppState): KeptState {
  const kept = {} as Record<string, unknown>;
  for (const field of KEPT_FIELDS) kept[field] = state[field];
  kept.messages = trimMessages(state.messages);
  kept.notifications = state.notifications.slice(0, KEPT_NOTIFICATIONS);
  return kept as KeptState;
}

// Each stored kept field replaces the current one whole. Anything else in the record (fields of
// another build, the sign-in, values of the wrong shape) is left out, so a damaged record can
// neither sign the user in nor replace an action.
export function restoreStoredState(stored: unknown, current: AppState): AppState {
  if (!isRecord(stored)) return current;
  const restored = { ...current } as Record<string, unknown>;
  for (const field of KEPT_FIELDS) {
    if (field in stored && KEPT_FIELD_SHAPES[field](stored[field])) restored[field] = stored[field];
  }
  return restored as unknown as AppState;
}
