// Who the program is, as fixed by the build. The chat service's address can be replaced at run
// time: the native side then sets window.__PELMAR_CHAT_BASE_URL__ before the page's scripts run.
declare global {
  interface Window {
    __PELMAR_CHAT_BASE_URL__?: string;
  }
}

const runTimeChatBaseUrl = typeof window !== 'undefined' ? window.__PELMAR_CHAT_BASE_URL__ : undefined;

export const appInfo = {
  name: __APP_NAME__,
  displayName: '澜贝',
  version: __APP_VERSION__,
  chatBaseUrl: typeof runTimeChatBaseUrl === 'string' && runTimeChatBaseUrl !== '' ? runTimeChatBaseUrl : __CHAT_BASE_URL__,
} as const;
