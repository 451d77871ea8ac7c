import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string };

// The native build passes its chat-service base URL; a plain `npm run build` uses the same default.
const chatBaseUrl = process.env.PELMAR_CHAT_BASE_URL || 'https://pelmar.example';
if (!/^https:\/\/[^/]+(\/.*[^/])?$/.test(chatBaseUrl)) {
  throw new Error(`PELMAR_CHAT_BASE_URL must be an https URL without a trailing slash: ${chatBaseUrl}`);
}

export default defineConfig({
  plugins: [react()],
  define: {
    __APP_NAME__: JSON.stringify('pelmar'),
    __APP_VERSION__: JSON.stringify(pkg.version),
    __CHAT_BASE_URL__: JSON.stringify(chatBaseUrl),
  },
  server: { port: 1422, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One style sheet for the page, whichever chunk a rule came from.
    cssCodeSplit: false,
    // The program embeds the main script, its chunk and the style sheet as assets/index-<hash>.*
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['{app,core,chat,settings}/**/*.test.{ts,tsx}'],
    // Tests against the real bundled gateway run in their own suite (tools/test.d/web-gateway.sh).
    exclude: process.env.PELMAR_GATEWAY_TESTS ? ['**/node_modules/**'] : ['**/node_modules/**', '**/*.gateway.test.ts'],
    // The one time limit of every front-end test: component tests render whole screens, and on a
    // loaded two-core CI machine 5 s is not enough. Hooks start services and load module graphs.
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // A worker per core: Vitest's default of one fewer leaves half of a two-core machine idle.
    poolOptions: { forks: { maxForks: availableParallelism() } },
  },
});
