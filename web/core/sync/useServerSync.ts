// The realtime socket as the root component sees it: its open state, connect, register again and
// sending a message into a conversation.
import { useCallback, useEffect, useState } from 'react';
import { getMachineHash } from '../identity';
import { currentSession, signedInUserId, useCurrentSession } from '../session';
import { connectServerSocket, isServerSocketConnected, setConnectionListener, getConnectionListener } from './serverSync';
import { singletonSendWsMessage } from './outbox';

export interface SyncMessageInput {
  messageId?: string;
  channelId: string;
  botId: string;
  senderType?: 'user' | 'bot';
  senderName?: string;
  content: string;
}

function newMessageId(): string {
  return `msg_${Date.now()}_${Math.random().toString(36).slice(2, 11)}`;
}

export function syncMessage(input: SyncMessageInput): string {
  const messageId = input.messageId || newMessageId();
  const senderType = input.senderType ?? 'user';
  singletonSendWsMessage({
    type: 'sync_message',
    message_id: messageId,
    channel_id: input.channelId,
    bot_id: input.botId,
    sender_id: signedInUserId() ?? '',
    sender_type: senderType,
    sender_name: input.senderName || (input.senderType === 'bot' ? 'Bot' : '默屿'),
    content: input.content,
    timestamp: Date.now(),
  });
  return messageId;
}

export function useServerSync() {
  const [isConnected, setIsConnected] = useState(isServerSocketConnected);
  const session = useCurrentSession();

  useEffect(() => {
    setConnectionListener(setIsConnected);
    setIsConnected(isServerSocketConnected());
    return () => {
      if (getConnectionListener() === setIsConnected) setConnectionListener(null);
    };
  }, []);

  useEffect(() => {
    if (!session) return;
    void getMachineHash().then(session.bind('socket connect', (hash: string) => connectServerSocket(hash, session)));
  }, [session]);

  const connect = useCallback(async () => {
    const session = currentSession();
    if (!session) return;
    const open = session.bind('socket connect', (hash: string) => connectServerSocket(hash, session));
    open(await getMachineHash());
  }, []);

  const register = useCallback(async () => {
    const session = currentSession();
    if (!session) return;
    singletonSendWsMessage({ type: 'register', user_id: session.userId, machine_hash: await getMachineHash() }, session);
  }, []);

  return { isConnected, connect, register, syncMessage };
}
