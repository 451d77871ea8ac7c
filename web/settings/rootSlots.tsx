// Places the root component keeps for parts of the window and background work that live in
// other modules of the front end and are not in the tree yet. Each entry is replaced by an
// import of the real one as it lands; until then it shows or does nothing, so the window and
// the screens around it work.

// --- workspace components (web/chat) ---

export { NotificationBell } from '../chat/NotificationBell';

// --- update checking (web/settings/update) ---

export { useUpdateChecker, UpdateDialog } from './update';
export type { UpdateInfo, UpdateChecker } from './update';

