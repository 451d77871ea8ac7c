// The realtime socket as the root component sees it: its open state, connect, register again and
// sending a message into a conversation.
import { useCallback, useEffect, useState } from 'react';
import { getMachineHash } from '../identity';
import { useAppStore } from '../store';
import { currentScope } from '../session';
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
    sender_id: useAppStore.getState().serverUser?.id ?? '',
    sender_type: senderType,
    sender_name: input.senderName || (input.senderType === 'bot' ? 'Bot' : '默屿'),
    content: input.content,
    timestamp: Date.now(),
  });
  return messageId;
}

export function useServerSync() {
  const [isConnected, setIsConnected] = useState(isServerSocketConnected);
  const userId = useAppStore((s) => s.serverUser?.id);

  useEffect(() => {
    setConnectionListener(setIsConnected);
    setIsConnected(isServerSocketConnected());
    return () => {
      if (getConnectionListener() === setIsConnected) setConnectionListener(null);
    };
  }, []);

  useEffect(() => {
    if (!userId) return;
    void getMachineHash().then(currentScope().bind('socket connect', (hash: string) => connectServerSocket(userId, hash)));
  }, [userId]);

  const connect = useCallback(async () => {
    const user = useAppStore.getState().serverUser;
    if (!user) return;
    const open = currentScope().bind('socket connect', (hash: string) => connectServerSocket(user.id, hash));
    open(await getMachineHash());
  }, []);

  const register = useCallback(async () => {
    const user = useAppStore.getState().serverUser;
    if (!user) return;
    const scope = currentScope();
    singletonSendWsMessage({ type: 'register', user_id: user.id, machine_hash: await getMachineHash() }, scope);
  }, []);

  return { isConnected, connect, register, syncMessage };
}
