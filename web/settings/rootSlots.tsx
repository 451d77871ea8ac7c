// Places the root component keeps for parts of the window and background work that live in
// other modules of the front end and are not in the tree yet. Each entry is replaced by an
// import of the real one as it lands; until then it shows or does nothing, so the window and
// the screens around it work.
// --- workspace components (web/chat) ---

export function NotificationBell() {
  return null;
}

// --- update checking (web/settings/update) ---

export interface UpdateInfo {
  has_update: boolean;
  [field: string]: unknown;
}

export interface UpdateChecker {
  updateInfo: UpdateInfo | null;
  platform: string;
}

const NO_UPDATE: UpdateChecker = { updateInfo: null, platform: 'linux' };

export function useUpdateChecker(_auto = false): UpdateChecker {
  return NO_UPDATE;
}

export function UpdateDialog(_props: { updateInfo: UpdateInfo; platform: string; onClose: () => void; onUpdated: () => void }) {
  return null;
}

// --- realtime sync, presence and this machine's bots (web/core/sync) ---

export interface ServerSync {
  isConnected: boolean;
  connect: () => void;
}

const NO_SYNC: ServerSync = { isConnected: false, connect: () => {} };

export function useServerSync(): ServerSync {
  return NO_SYNC;
}

export function useHeartbeat(): void {}

export function useBotPresence(): void {}

export async function refreshLocalBotIds(_userId: string): Promise<void> {}
