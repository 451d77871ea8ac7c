// Who the program is, as fixed by the build.
export const appInfo = {
  name: __APP_NAME__,
  displayName: '澜贝',
  version: __APP_VERSION__,
  chatBaseUrl: __CHAT_BASE_URL__,
} as const;
