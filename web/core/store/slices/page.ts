// The page's own state, kept through every sign-in and sign-out: the gateway flags, the window's
// member column, the title bar's colours and this machine's device record.
import type { DeviceInfo, TitleBarColor } from '../types';
import type { SetState } from './shared';

export interface PageData {
  connected: boolean;
  connecting: boolean;
  memberSidebarOpen: boolean;
  titleBarColor: TitleBarColor | null;
  deviceInfo: DeviceInfo | null;
}

export interface PageActions {
  setConnected(connected: boolean): void;
  setConnecting(connecting: boolean): void;
  toggleMemberSidebar(): void;
  setTitleBarColor(color: TitleBarColor | null): void;
  setDeviceInfo(info: DeviceInfo | null): void;
}

export function pageData(): PageData {
  return { connected: false, connecting: false, memberSidebarOpen: true, titleBarColor: null, deviceInfo: null };
}

export function pageActions(set: SetState): PageActions {
  return {
    setConnected: (connected) => set(() => ({ connected })),
    setConnecting: (connecting) => set(() => ({ connecting })),
    toggleMemberSidebar: () => set((s) => ({ memberSidebarOpen: !s.memberSidebarOpen })),
    setTitleBarColor: (titleBarColor) => set(() => ({ titleBarColor })),
    setDeviceInfo: (deviceInfo) => set(() => ({ deviceInfo })),
  };
}
