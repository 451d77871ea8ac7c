// The "@" search of the composer: the channel's members it offers, the popup's state, the keys
// that move through it and the pick that puts a mention chip in place of the typed search.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { useAppStore } from '../../core/store';
import { apiClient, type ChannelMemberRecord } from '../services';
import { createMentionChip, insertNodes, mentionQuery, placeCaret, placeCaretAtEnd, selectionInside } from './composerEditor';
import { mentionEntries, type MentionCandidate } from './MentionPopup';

interface MentionState {
  open: boolean;
  search: string;
  index: number;
  saved: { node: Text; offset: number } | null;
}

const CLOSED: MentionState = { open: false, search: '', index: 0, saved: null };

function toCandidate(m: ChannelMemberRecord): MentionCandidate {
  const name = m.name && m.name !== 'Unknown' ? m.name : m.username || '未知';
  return { id: String(m.member_id ?? m.user_id ?? ''), name, memberType: m.member_type || 'user' };
}

export function useMentionSearch(editorRef: RefObject<HTMLDivElement | null>, storeDraft: () => void) {
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const dmMode = useAppStore((s) => s.dmMode);
  const membersVersion = useAppStore((s) => s.membersVersion);
  const popupRef = useRef<HTMLDivElement>(null);
  const [channelMembers, setChannelMembers] = useState<ChannelMemberRecord[]>([]);
  const [mention, setMention] = useState<MentionState>(CLOSED);
  const mentionRef = useRef(mention);
  mentionRef.current = mention;

  const candidates = useMemo(() => channelMembers.map(toCandidate), [channelMembers]);
  const entries = mentionEntries(candidates, mention.search);
  const selectedIndex = entries.length === 0 ? 0 : Math.min(mention.index, entries.length - 1);
  const popupDrawn = mention.open && candidates.length > 0;

  const close = useCallback(() => setMention(CLOSED), []);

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

  // Another conversation starts without a search.
  useLayoutEffect(() => {
    if (currentChannelId) setMention(CLOSED);
  }, [currentChannelId]);

  // While the popup is drawn, a press outside it closes the search; the watch starts a tick later.
  useEffect(() => {
    if (!popupDrawn) return;
    const onDown = (e: MouseEvent) => {
      if (popupRef.current && !popupRef.current.contains(e.target as Node)) close();
    };
    const timer = setTimeout(() => document.addEventListener('mousedown', onDown), 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('mousedown', onDown);
    };
  }, [popupDrawn, close]);

  const detect = () => {
    const query = mentionQuery();
    if (!query) {
      if (mentionRef.current.open) close();
      return;
    }
    setMention({ open: true, search: query.search, index: 0, saved: { node: query.node, offset: query.offset } });
  };

  const pick = (member: MentionCandidate) => {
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
    close();
  };

  // The keys an open search takes for itself; true when the key was one of them.
  const onSearchKey = (e: KeyboardEvent<HTMLDivElement>): boolean => {
    if (!mentionRef.current.open) return false;
    const last = entries.length - 1;
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        setMention((m) => ({ ...m, index: entries.length === 0 ? 0 : Math.min(selectedIndex + 1, last) }));
        return true;
      case 'ArrowUp':
        e.preventDefault();
        setMention((m) => ({ ...m, index: Math.max(selectedIndex - 1, 0) }));
        return true;
      case 'Enter':
      case 'Tab':
        e.preventDefault();
        if (entries[selectedIndex]) pick(entries[selectedIndex]);
        return true;
      case 'Escape':
        e.preventDefault();
        close();
        return true;
    }
    return false;
  };

  const memberIds = () => channelMembers.map((m) => String(m.member_id ?? m.user_id ?? ''));

  return { popupRef, search: mention.search, candidates, selectedIndex, popupDrawn, detect, pick, close, onSearchKey, memberIds };
}
