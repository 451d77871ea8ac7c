// Values fixed by the build (vite.config.ts).
declare const __APP_NAME__: string;
declare const __APP_VERSION__: string;
declare const __CHAT_BASE_URL__: string;
