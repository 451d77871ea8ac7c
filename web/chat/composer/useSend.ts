// Sending what the composer holds: the message is shown pending at once, then goes to the chat
// service (or, with nobody signed in, to the local gateway) and to the agents it is for.
import { useRef, type RefObject } from 'react';
import { failureText } from '../../core/failure';
import { signedInUser } from '../../core/session';
import { useAppStore } from '../../core/store';
import { agentHandoff, apiClient } from '../services';
import { useGateway } from '../useGateway';
import { deliver, dmBotIds, type Outgoing } from './sendMessage';
import { serializeComposer } from './serializeComposer';
import { useSendWatchdog } from './useSendWatchdog';

export function useSend(editorRef: RefObject<HTMLDivElement | null>, closeMention: () => void, memberIds: () => string[]) {
  const gateway = useGateway();
  const watchdog = useSendWatchdog();
  const sending = useRef(false);

  // A DM goes to its bot at once; the composer is free again while the request runs.
  const sendDm = async (out: Outgoing) => {
    const conversation = useAppStore.getState().dmChannels.find((c) => c.id === out.channelId);
    let botIds: string[];
    try {
      botIds = await dmBotIds(out.channelId, conversation?.friendId ?? '', out.mentionedIds);
    } catch {
      // the sender's session ended while the bots were looked up
      sending.current = false;
      watchdog.stop(out.id);
      return;
    }
    const delivered = deliver({ ...out, mentionedIds: botIds, mentions: undefined });
    void agentHandoff.handleDmMessage({ channelId: out.channelId, content: out.content, botId: botIds[0] ?? conversation?.friendId ?? '', senderId: out.user.id, messageId: out.id });
    sending.current = false;
    try {
      // The service may store it under an id of its own: its echo is not handed over again.
      const finalId = await delivered;
      if (finalId !== null && finalId !== out.id) agentHandoff.markHandled(finalId);
    } finally {
      watchdog.stop(out.id);
    }
  };

  // A channel message reaches the mentioned agents once the service has accepted it.
  const sendToChannel = async (out: Outgoing) => {
    try {
      const finalId = await deliver(out);
      watchdog.stop(out.id);
      if (finalId !== null && out.mentionedIds.length > 0) {
        void agentHandoff.handleGroupMention({ messageId: finalId, channelId: out.channelId, content: out.content, botIds: out.mentionedIds, senderId: out.user.id, mentionedIds: out.mentionedIds, memberIds: memberIds() });
      }
    } finally {
      sending.current = false;
    }
  };

  const sendThroughGateway = async (channelId: string, id: string, content: string) => {
    try {
      await gateway.sendMessage(channelId, content);
    } catch (error) {
      console.error('Failed to send message:', error);
      useAppStore.getState().updateServerMessageStatus(channelId, id, 'failed', failureText(error, String(error)));
    } finally {
      sending.current = false;
    }
  };

  return async () => {
    const editor = editorRef.current;
    const store = useAppStore.getState();
    const channelId = store.currentChannelId;
    if (!editor || !channelId || sending.current) return;
    const storedDraft = store.drafts[channelId] ?? '';
    if (!storedDraft.trim()) return;
    const serialized = serializeComposer(editor);
    const content = serialized.content || storedDraft.trim();
    if (!content.trim()) return;
    const { mentionedIds, mentions } = serialized;

    editor.textContent = '';
    store.setDraft(channelId, '');
    closeMention();
    sending.current = true;

    const id = apiClient.generateMessageId();
    const user = signedInUser();
    const quotedId = store.quotedMessage?.id;
    store.addServerMessage(channelId, {
      id,
      senderId: user?.id ?? 'user',
      senderName: user?.username ?? 'User',
      content,
      timestamp: Date.now(),
      isBot: false,
      senderType: 'user',
      quotedId,
      status: 'pending',
      mentionedIds,
      ...(mentions.length > 0 ? { mentions } : {}),
    });
    store.resetChannelEventFeedback(channelId);
    watchdog.start(id);
    store.clearQuotedMessage();

    const isDm = store.dmChannels.some((c) => c.id === channelId);
    if (!user) {
      // A DM waits for a signed-in user; other text may go to the local gateway.
      if (isDm) sending.current = false;
      else await sendThroughGateway(channelId, id, content);
      return;
    }
    const out: Outgoing = { channelId, id, content, mentionedIds, mentions, quotedId, user };
    await (isDm ? sendDm(out) : sendToChannel(out));
  };
}
