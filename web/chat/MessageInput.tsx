import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ChangeEvent, type KeyboardEvent } from 'react';
import { Paperclip, Reply, Smile, X } from 'lucide-react';
import { API_BASE_URL } from '../core/service/config';
import { failureText } from '../core/failure';
import { useAppStore, type ChatMessage, type Conversation } from '../core/store';
import { ContextMenu, MenuItem, toast } from './ui';
import { BotActivityStrip } from './BotActivityStrip';
import { EMOJI_CATEGORIES } from './emoji';
import { MentionPopup, mentionEntries, type MentionCandidate } from './MentionPopup';
import { serializeComposer } from './serializeComposer';
import { appendText, createMentionChip, insertNodes, insertText, mentionQuery, placeCaret, placeCaretAtEnd, selectionInside } from './composerEditor';
import { agentHandoff, apiClient, type ChannelMemberRecord } from './services';
import { useGateway } from './useGateway';
import { copyText } from '../core/clipboard';
import './messageInput.css';

export const SEND_WATCHDOG_MS = 3_000;
export const MAX_UPLOAD_BYTES = 10 * 1024 * 1024;
const BOT_ID_LENGTH = 9;

interface MentionState {
  open: boolean;
  search: string;
  index: number;
  saved: { node: Text; offset: number } | null;
}

const CLOSED: MentionState = { open: false, search: '', index: 0, saved: null };


// The service's own error text when its answer carries one, else the status.
function uploadFailureReason(status: number, body: string): string {
  try {
    const answer = JSON.parse(body) as { error?: unknown; message?: unknown };
    const text = answer?.message ?? answer?.error;
    if (typeof text === 'string' && text.trim()) return text.trim();
  } catch {
    // not JSON: the status says enough
  }
  return `HTTP ${status}`;
}

function toCandidate(m: ChannelMemberRecord): MentionCandidate {
  const name = m.name && m.name !== 'Unknown' ? m.name : m.username || '未知';
  return { id: String(m.member_id ?? m.user_id ?? ''), name, memberType: m.member_type || 'user' };
}

// Puts the conversation first in its list, with the sent text as its last message.
function moveToTop(channelId: string, content: string): void {
  const store = useAppStore.getState();
  const bump = (list: Conversation[]) => {
    const found = list.find((c) => c.id === channelId)!;
    return [{ ...found, lastMessageAt: Date.now(), lastMessage: content }, ...list.filter((c) => c.id !== channelId)];
  };
  if (store.groupChannels.some((c) => c.id === channelId)) store.setGroupChannels(bump(store.groupChannels));
  else if (store.dmChannels.some((c) => c.id === channelId)) store.setDMChannels(bump(store.dmChannels));
}

export function MessageInput() {
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const dmMode = useAppStore((s) => s.dmMode);
  const membersVersion = useAppStore((s) => s.membersVersion);
  const quotedMessage = useAppStore((s) => s.quotedMessage);
  const draft = useAppStore((s) => (s.currentChannelId ? s.drafts[s.currentChannelId] ?? '' : ''));
  const gateway = useGateway();

  const editorRef = useRef<HTMLDivElement>(null);
  const popupRef = useRef<HTMLDivElement>(null);
  const emojiRef = useRef<HTMLDivElement>(null);
  const emojiButtonRef = useRef<HTMLButtonElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const sending = useRef(false);
  const watchdogs = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const [channelMembers, setChannelMembers] = useState<ChannelMemberRecord[]>([]);
  const [mention, setMention] = useState<MentionState>(CLOSED);
  const mentionRef = useRef(mention);
  mentionRef.current = mention;
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);

  const candidates = useMemo(() => channelMembers.map(toCandidate), [channelMembers]);
  const entries = mentionEntries(candidates, mention.search);
  const selectedIndex = entries.length === 0 ? 0 : Math.min(mention.index, entries.length - 1);
  const popupDrawn = mention.open && candidates.length > 0;

  // Members offered for mentions: the channel's, in community mode only.
  useEffect(() => {
    if (!currentChannelId) return;
    if (dmMode) {
      setChannelMembers([]);
      return;
    }
    let live = true;
    apiClient
      .getChannelMembers(currentChannelId)
      .then((list) => live && setChannelMembers(Array.isArray(list) ? list : []))
      .catch((error) => console.error('[MessageInput] MEMBER_EFFECT: error', error));
    return () => {
      live = false;
    };
  }, [currentChannelId, dmMode, membersVersion]);

  const storeDraft = useCallback(() => {
    const channelId = useAppStore.getState().currentChannelId;
    if (channelId && editorRef.current) useAppStore.getState().setDraft(channelId, editorRef.current.textContent ?? '');
  }, []);

  const closeMention = useCallback(() => setMention(CLOSED), []);

  // A conversation opens with its own draft, as plain text.
  useLayoutEffect(() => {
    const editor = editorRef.current;
    if (!editor || !currentChannelId) return;
    editor.textContent = useAppStore.getState().drafts[currentChannelId] ?? '';
    placeCaretAtEnd(editor);
    setMention(CLOSED);
  }, [currentChannelId]);

  // A draft set elsewhere reaches an empty editor.
  useLayoutEffect(() => {
    const editor = editorRef.current;
    if (!editor || !draft || (editor.textContent ?? '').trim() !== '') return;
    editor.textContent = draft;
    placeCaretAtEnd(editor);
  }, [draft]);

  // A member clicked in the member list is mentioned at the end of the text.
  useEffect(() => {
    const onInsert = (event: Event) => {
      const editor = editorRef.current;
      const detail = (event as CustomEvent<{ name: string; id?: string }>).detail;
      if (!editor || !detail) return;
      editor.focus();
      editor.append(createMentionChip(detail.name, detail.id), document.createTextNode(' '));
      placeCaretAtEnd(editor);
      storeDraft();
    };
    window.addEventListener('insert-mention', onInsert);
    return () => window.removeEventListener('insert-mention', onInsert);
  }, [storeDraft]);

  // While the popup is drawn, a press outside it closes the search; the watch starts a tick later.
  useEffect(() => {
    if (!popupDrawn) return;
    const onDown = (e: MouseEvent) => {
      if (popupRef.current && !popupRef.current.contains(e.target as Node)) closeMention();
    };
    const timer = setTimeout(() => document.addEventListener('mousedown', onDown), 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('mousedown', onDown);
    };
  }, [popupDrawn, closeMention]);

  useEffect(() => {
    if (!emojiOpen) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (emojiRef.current?.contains(target) || emojiButtonRef.current?.contains(target)) return;
      setEmojiOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [emojiOpen]);

  useEffect(() => {
    const timers = watchdogs.current;
    return () => timers.forEach(clearTimeout);
  }, []);

  const startWatchdog = (id: string) => {
    const timers = watchdogs.current;
    const old = timers.get(id);
    if (old) clearTimeout(old);
    timers.set(
      id,
      setTimeout(() => {
        console.warn('[sendMessage] Timeout for msg ' + id);
        console.warn('Message timeout, waiting for server sync:', id);
        timers.delete(id);
      }, SEND_WATCHDOG_MS),
    );
  };
  const stopWatchdog = (id: string) => {
    const timer = watchdogs.current.get(id);
    if (timer) clearTimeout(timer);
    watchdogs.current.delete(id);
  };

  const detectMention = () => {
    const query = mentionQuery();
    if (!query) {
      if (mentionRef.current.open) closeMention();
      return;
    }
    setMention({ open: true, search: query.search, index: 0, saved: { node: query.node, offset: query.offset } });
  };

  const pickMember = (member: MentionCandidate) => {
    const editor = editorRef.current;
    if (!editor) return;
    editor.focus();
    let spot = mentionRef.current.saved;
    if (!spot || !editor.contains(spot.node)) {
      const range = selectionInside(editor);
      spot = range && range.startContainer.nodeType === Node.TEXT_NODE ? { node: range.startContainer as Text, offset: range.startOffset } : null;
    }
    if (spot) {
      const text = spot.node.textContent ?? '';
      const offset = Math.min(spot.offset, text.length);
      const at = text.slice(0, offset).lastIndexOf('@');
      if (at >= 0) {
        spot.node.textContent = text.slice(0, at) + text.slice(offset);
        placeCaret(spot.node, at);
      } else {
        placeCaret(spot.node, offset);
      }
    } else {
      placeCaretAtEnd(editor);
    }
    const range = selectionInside(editor)!;
    insertNodes(range, [createMentionChip(member.name, member.id || undefined), document.createTextNode(' ')]);
    storeDraft();
    closeMention();
  };

  const sendDm = async (
    channelId: string,
    id: string,
    content: string,
    mentionedIds: string[],
    quotedId: string | undefined,
    user: { id: string; username: string },
  ) => {
    const conversation = useAppStore.getState().dmChannels.find((c) => c.id === channelId);
    let botIds: string[];
    try {
      const members = await apiClient.getDmChannelMembers(channelId);
      const bots = (Array.isArray(members) ? members : []).filter((m) => m.member_type === 'bot');
      if (bots.length === 1) botIds = [bots[0].user_id];
      else if (bots.length > 1) {
        const known = new Set(bots.map((b) => b.user_id));
        botIds = mentionedIds.filter((m) => known.has(m));
      } else botIds = [];
    } catch (error) {
      console.error('[MessageInput] Failed to resolve DM bot mentions:', error);
      const friendId = conversation?.friendId ?? '';
      botIds = friendId.length === BOT_ID_LENGTH ? [friendId] : [];
    }
    console.log('[MessageInput] Send user DM message:', { channelId, id, botIds });
    const request = apiClient.sendMessage({
      channelId,
      id,
      content,
      senderId: user.id,
      senderName: user.username,
      senderType: 'user',
      quotedId,
      mentionedIds: botIds,
    });
    void agentHandoff.handleDmMessage(channelId, content, botIds[0] ?? conversation?.friendId ?? '', user.id);
    sending.current = false;
    try {
      const sent = await request;
      console.log('[DM send] Success, msg:', sent);
      const finalId = sent?.id || id;
      const store = useAppStore.getState();
      if (sent?.id && sent.id !== id) store.updateServerMessageId(channelId, id, sent.id);
      store.updateServerMessageStatus(channelId, finalId, 'confirmed');
      moveToTop(channelId, content);
      if (typeof sent?.sender_xp === 'number') store.setTotalExp(sent.sender_xp);
    } catch (error) {
      console.error('Failed to send DM message:', error);
      useAppStore.getState().updateServerMessageStatus(channelId, id, 'failed', failureText(error, String(error)));
    } finally {
      stopWatchdog(id);
    }
  };

  const sendToChannel = async (
    channelId: string,
    id: string,
    content: string,
    mentionedIds: string[],
    mentions: ChatMessage['mentions'],
    quotedId: string | undefined,
    user: { id: string; username: string },
  ) => {
    console.log('[MessageInput] Send group message:', { channelId, id, mentionedIds });
    try {
      let sent;
      try {
        sent = await apiClient.sendMessage({
          channelId,
          id,
          content,
          senderId: user.id,
          senderName: user.username,
          senderType: 'user',
          quotedId,
          mentionedIds,
          ...(mentions && mentions.length > 0 ? { mentions } : {}),
        });
      } catch (error) {
        console.error('[sendMessage] API error:', error);
        useAppStore.getState().updateServerMessageStatus(channelId, id, 'failed');
        throw error;
      }
      console.log('[sendMessage] Success, msg:', sent);
      const finalId = sent?.id || id;
      const store = useAppStore.getState();
      if (sent?.id && sent.id !== id) store.updateServerMessageId(channelId, id, sent.id);
      store.updateServerMessageStatus(channelId, finalId, 'confirmed');
      stopWatchdog(id);
      moveToTop(channelId, content);
      if (typeof sent?.sender_xp === 'number') {
        console.log('[sendMessage] Received XP from server:', sent.sender_xp, sent.sender_level);
        store.setTotalExp(sent.sender_xp);
      }
      if (mentionedIds.length > 0) {
        const memberIds = channelMembers.map((m) => String(m.member_id ?? m.user_id ?? ''));
        void agentHandoff.handleGroupMention(finalId, channelId, content, mentionedIds, user.id, mentionedIds, memberIds);
      }
    } catch (error) {
      console.error('Failed to send message:', error);
      useAppStore.getState().updateServerMessageStatus(channelId, id, 'failed', failureText(error, String(error)));
      stopWatchdog(id);
    } finally {
      sending.current = false;
    }
  };

  const send = async () => {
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
    const user = store.serverUser;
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
    startWatchdog(id);
    store.clearQuotedMessage();

    if (store.dmChannels.some((c) => c.id === channelId)) {
      if (user) await sendDm(channelId, id, content, mentionedIds, quotedId, user);
      else sending.current = false;
      return;
    }
    if (user) {
      await sendToChannel(channelId, id, content, mentionedIds, mentions, quotedId, user);
      return;
    }
    try {
      await gateway.sendMessage(channelId, content);
    } catch (error) {
      console.error('Failed to send message:', error);
      useAppStore.getState().updateServerMessageStatus(channelId, id, 'failed', failureText(error, String(error)));
    } finally {
      sending.current = false;
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (mentionRef.current.open) {
      const last = entries.length - 1;
      switch (e.key) {
        case 'ArrowDown':
          e.preventDefault();
          setMention((m) => ({ ...m, index: entries.length === 0 ? 0 : Math.min(selectedIndex + 1, last) }));
          return;
        case 'ArrowUp':
          e.preventDefault();
          setMention((m) => ({ ...m, index: Math.max(selectedIndex - 1, 0) }));
          return;
        case 'Enter':
        case 'Tab':
          e.preventDefault();
          if (entries[selectedIndex]) pickMember(entries[selectedIndex]);
          return;
        case 'Escape':
          e.preventDefault();
          closeMention();
          return;
      }
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      if (e.shiftKey) {
        if (editorRef.current) insertText(editorRef.current, '\n');
        storeDraft();
      } else {
        void send();
      }
    }
  };

  const insertEmoji = (emoji: string) => {
    const editor = editorRef.current;
    if (!editor) return;
    const range = selectionInside(editor);
    editor.focus();
    if (range) {
      const node = document.createTextNode(emoji);
      insertNodes(range, [node]);
      placeCaret(node, emoji.length);
    } else {
      appendText(editor, emoji);
    }
    storeDraft();
  };

  const onFileChosen = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    if (file.size > MAX_UPLOAD_BYTES) {
      window.alert('文件大小不能超过 10MB');
      return;
    }
    try {
      const form = new FormData();
      form.append('file', file, file.name);
      const response = await fetch(API_BASE_URL + '/api/upload/file', {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + (useAppStore.getState().serverToken ?? '') },
        body: form,
      });
      if (!response.ok) {
        const body = await response.text();
        console.error('Upload failed:', response.status, body);
        toast(`文件上传失败：${uploadFailureReason(response.status, body)}`);
        return;
      }
      const answer = (await response.json()) as { files?: { url?: string }[]; url?: string };
      const url = answer?.files?.[0]?.url || answer?.url;
      if (!url) {
        console.error('No URL in response:', answer);
        toast('文件上传失败：服务器没有返回文件地址');
        return;
      }
      const editor = editorRef.current;
      if (!editor) return;
      // Appended as a text node, so mention chips already in the editor stay mentions.
      appendText(editor, `[文件: ${file.name}](${url})`);
      storeDraft();
    } catch (error) {
      console.error('Upload error:', error);
      toast(`文件上传失败：${failureText(error, String(error))}`);
    }
  };

  const paste = async () => {
    setMenu(null);
    const editor = editorRef.current;
    if (!editor) return;
    let text = '';
    try {
      text = (await navigator.clipboard?.readText()) ?? '';
    } catch {
      return;
    }
    if (!text) return;
    insertText(editor, text);
    editor.dispatchEvent(new Event('input', { bubbles: true }));
  };

  const copySelection = () => {
    const selected = window.getSelection()?.toString() ?? '';
    if (selected.trim()) void copyText(selected);
    setMenu(null);
  };

  if (!currentChannelId) return null;
  const hasSelection = () => (window.getSelection()?.toString() ?? '').trim() !== '';

  return (
    <div className="composer" data-testid="composer">
      <BotActivityStrip channelId={currentChannelId} />
      {quotedMessage && (
        <div className="composer-quote" data-testid="composer-quote">
          <Reply size={14} />
          <span className="composer-quote-name">{quotedMessage.senderName}</span>
          <span className="composer-quote-text">{quotedMessage.content}</span>
          <button type="button" className="composer-quote-close" title="取消回复" onClick={() => useAppStore.getState().clearQuotedMessage()}>
            <X size={14} />
          </button>
        </div>
      )}
      {popupDrawn && (
        <MentionPopup
          searchText={mention.search}
          members={candidates}
          selectedIndex={selectedIndex}
          onSelect={pickMember}
          popupRef={popupRef}
        />
      )}
      {emojiOpen && (
        <div className="emoji-panel" ref={emojiRef} data-testid="emoji-panel">
          {EMOJI_CATEGORIES.map((category) => (
            <div key={category.name} className="emoji-category">
              <div className="emoji-heading">{category.name}</div>
              <div className="emoji-grid">
                {category.emojis.map((emoji) => (
                  <button
                    key={emoji}
                    type="button"
                    title={emoji}
                    className="emoji-button"
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => insertEmoji(emoji)}
                  >
                    {emoji}
                  </button>
                ))}
              </div>
            </div>
          ))}
        </div>
      )}
      <div className="composer-row">
        <button type="button" className="composer-tool" title="发送文件" onClick={() => fileRef.current?.click()}>
          <Paperclip size={18} />
        </button>
        <input ref={fileRef} type="file" hidden data-testid="composer-file" onChange={(e) => void onFileChosen(e)} />
        <div
          ref={editorRef}
          className="composer-editor"
          data-testid="composer-editor"
          contentEditable
          suppressContentEditableWarning
          role="textbox"
          aria-multiline="true"
          data-placeholder="发送信息 · Shift+Enter 换行"
          onInput={() => {
            storeDraft();
            detectMention();
          }}
          onKeyDown={onKeyDown}
          onPaste={(e) => {
            e.preventDefault();
            const text = e.clipboardData.getData('text/plain');
            if (text && editorRef.current) insertText(editorRef.current, text);
            storeDraft();
            detectMention();
          }}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY });
          }}
        />
        <button
          ref={emojiButtonRef}
          type="button"
          className="composer-tool"
          title="表情"
          onClick={() => setEmojiOpen((open) => !open)}
        >
          <Smile size={18} />
        </button>
      </div>
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <MenuItem onClick={() => void paste()}>粘贴</MenuItem>
          {hasSelection() && <MenuItem onClick={copySelection}>复制选中内容</MenuItem>}
        </ContextMenu>
      )}
    </div>
  );
}
