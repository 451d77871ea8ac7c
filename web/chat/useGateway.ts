import { useCallback, useEffect } from 'react';
import { localGateway } from '../core/gateway';
import { listen } from '../core/native';
import { useAppStore } from '../core/store';

// The composer's view of the local gateway: connection flags from the native events, and the
// plain chat request used when nobody is signed in to the chat service.
export function useGateway() {
  useEffect(() => {
    let disposed = false;
    const stops: (() => Promise<void>)[] = [];
    const keep = (stop: () => Promise<void>) => {
      if (disposed) void stop().catch(() => {});
      else stops.push(stop);
    };
    listen('gateway:connected', () => {
      console.log('Gateway connected!');
      useAppStore.getState().setConnected(true);
      useAppStore.getState().setConnecting(false);
    })
      .then(keep)
      .catch(() => {});
    listen('gateway:disconnected', () => {
      console.log('Gateway disconnected');
      useAppStore.getState().setConnected(false);
    })
      .then(keep)
      .catch(() => {});
    return () => {
      disposed = true;
      for (const stop of stops) void stop().catch(() => {});
    };
  }, []);

  const connect = useCallback(async () => {
    useAppStore.getState().setConnecting(true);
    try {
      await localGateway.connect();
    } catch (error) {
      console.error('Failed to connect:', error);
      useAppStore.getState().setConnecting(false);
    }
  }, []);

  const disconnect = useCallback(async () => {
    await localGateway.disconnect();
    useAppStore.getState().setConnected(false);
  }, []);

  const sendMessage = useCallback(async (channelId: string, content: string) => {
    try {
      return await localGateway.request('chat.send', { channelId, content });
    } catch (error) {
      console.error('Failed to send message:', error);
      throw error;
    }
  }, []);

  const fetchChannels = useCallback(async () => {
    try {
      const channels = await localGateway.request('channels.list', {});
      console.log('Channels:', channels);
      return channels;
    } catch (error) {
      console.error('Failed to get channels:', error);
      return [];
    }
  }, []);

  return { connect, disconnect, sendMessage, fetchChannels };
}
