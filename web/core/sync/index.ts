export { localBotIds, setLocalBotIds, refreshLocalBotIds, localBotIdsLoaded } from './localBots';
export { connectServerSocket, isServerSocketConnected, PING_INTERVAL_MS, RECONNECT_DELAY_MS } from './serverSync';
export { singletonSendWsMessage, markHandlerSent, wasHandlerSent } from './outbox';
export type { OutgoingMessage } from './outbox';
export { isDmChannel, resolveDmBotId, parseIdList, parseMentions } from './incoming';
export { useServerSync, syncMessage } from './useServerSync';
export type { SyncMessageInput } from './useServerSync';
export { useHeartbeat, useBotPresence, announceLocalBots, HEARTBEAT_INTERVAL_MS, BOT_PRESENCE_INTERVAL_MS } from './presence';
