// The store's state, in slices (slices/): the page's own (kept through every sign-in), the
// sign-in, and the user's data (what they have open, communities, conversations, messages,
// members, bots, profile, notifications, experience), which a sign-out or another user's sign-in
// replaces whole, in the store and in its persisted copy.
import { botsData, type BotsActions, type BotsData } from './slices/bots';
import { communitiesData, type CommunitiesActions, type CommunitiesData } from './slices/communities';
import { conversationsData, type ConversationsActions, type ConversationsData } from './slices/conversations';
import { experienceData, type ExperienceActions, type ExperienceData } from './slices/experience';
import { membersData, type MembersActions, type MembersData } from './slices/members';
import { messagesData, type MessagesActions, type MessagesData } from './slices/messages';
import { notificationsData, type NotificationsActions, type NotificationsData } from './slices/notifications';
import { pageData, type PageActions, type PageData } from './slices/page';
import { profileData, type ProfileActions, type ProfileData } from './slices/profile';
import { signInData, type SignInActions, type SignInData } from './slices/signIn';
import { viewData, type ViewActions, type ViewData } from './slices/view';

export type UserData = ViewData &
  CommunitiesData &
  ConversationsData &
  MessagesData &
  MembersData &
  BotsData &
  ProfileData &
  NotificationsData &
  ExperienceData;

export type AppData = PageData & SignInData & UserData;

export type AppActions = PageActions &
  SignInActions &
  ViewActions &
  CommunitiesActions &
  ConversationsActions &
  MessagesActions &
  MembersActions &
  BotsActions &
  ProfileActions &
  NotificationsActions &
  ExperienceActions;

export type AppState = AppData & AppActions;

// Every slice of the user's data as a fresh start has it (the demo tree and messages).
export function userData(now: number = Date.now()): UserData {
  return {
    ...viewData(),
    ...communitiesData(),
    ...conversationsData(),
    ...messagesData(now),
    ...membersData(),
    ...botsData(),
    ...profileData(),
    ...notificationsData(),
    ...experienceData(),
  };
}

export function initialAppData(now: number = Date.now()): AppData {
  return { ...pageData(), ...signInData(), ...userData(now) };
}

// What stays when a user's data goes: the page's own slice (the gateway's `connected` aside, which
// the caller decides). Every slice of the user's data starts again, with an empty tree and no
// messages instead of the demo.
export function signedOutData(state: AppData): AppData {
  return {
    ...initialAppData(),
    servers: [],
    currentServerId: null,
    messages: {},
    connecting: state.connecting,
    memberSidebarOpen: state.memberSidebarOpen,
    titleBarColor: state.titleBarColor,
    deviceInfo: state.deviceInfo,
  };
}
