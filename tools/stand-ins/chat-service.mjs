#!/usr/bin/env node
// Local stand-in for the chat service: its HTTP API and realtime socket (/ws), in memory, on
// 127.0.0.1 only. Tests can also import startChatService and run it in-process.
//
//   node chat-service.mjs [--port N] [--empty] [--log FILE]
//
// The port comes from --port, else CHAT_SERVICE_PORT, else any free port (0). Once it listens it
// prints one line {"url": "http://127.0.0.1:N", "ws": "ws://127.0.0.1:N/ws", "port": N}.
// --empty starts without the demo accounts (alice / alice-pass, bob / bob-pass, carol /
// carol-pass with a device check; every verification code is 123456).
// --log FILE appends every request as one JSON line.
// Besides the API client's calls it serves the composer's file upload (POST /api/upload/file ->
// {files: [{url, name, size}], url}) and the chat export (GET /api/channels/<id>/export, text).
//
// Admin routes (no token):
//   GET /__admin/log, DELETE /__admin/log     the request log {t, method, path, pathname, query,
//                                             content_type, auth (user id), body, status}
//   POST /__admin/fail {path, status?, body?, raw?, method?, times?}
//                                             the next `times` (1) requests to path fail with
//                                             status (500) and body ({message}) or raw text
//   DELETE /__admin/fail                      drop queued failures
//   POST /__admin/delay {path, ms?, method?, user?, times?}
//                                             hold the next `times` (1) requests to path (of that
//                                             signed-in user) for ms, or until released
//   POST /__admin/release {path?}             answer the held requests (of path, or all)
//   GET /__admin/frames, /__admin/sent-frames realtime frames received from / sent to clients
//   POST /__admin/push {frame, user_ids?, channel_id?}
//                                             send a realtime frame (to all when neither given)
//   POST /__admin/drop-sockets                close every realtime socket from the server side
//   POST /__admin/users {id?, username, password, phone?, email?, twofa?} -> {user, token}
//   GET /__admin/codes, /__admin/mp-replies   verification codes sent, official-account replies
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startChatService, DEMO_ACCOUNTS } from './chat-service/index.mjs';

export { startChatService, DEMO_ACCOUNTS };

async function main() {
  const args = process.argv.slice(2);
  const opt = (name) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : undefined;
  };
  const port = Number(opt('--port') ?? process.env.CHAT_SERVICE_PORT ?? 0);
  const logFile = opt('--log');
  const service = await startChatService({
    port,
    seed: !args.includes('--empty'),
    onRequest: logFile ? (entry) => fs.appendFileSync(logFile, JSON.stringify(entry) + '\n') : undefined,
  });
  process.stdout.write(JSON.stringify({ url: service.url, ws: service.wsUrl, port: service.port }) + '\n');
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === fs.realpathSync(process.argv[1])) main();
