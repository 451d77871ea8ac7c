// The composer's text as the conversation's draft: kept on every edit, brought back when the
// conversation opens, and taking mentions picked in the member list.
import { useCallback, useEffect, useLayoutEffect, type RefObject } from 'react';
import { useAppStore } from '../../core/store';
import { appendNodes, createMentionChip, placeCaret, setEditorText } from './composerEditor';

export function useComposerDraft(editorRef: RefObject<HTMLDivElement | null>) {
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const draft = useAppStore((s) => (s.currentChannelId ? s.drafts[s.currentChannelId] ?? '' : ''));

  const storeDraft = useCallback(() => {
    const channelId = useAppStore.getState().currentChannelId;
    if (channelId && editorRef.current) useAppStore.getState().setDraft(channelId, editorRef.current.textContent ?? '');
  }, [editorRef]);

  // A conversation opens with its own draft, as plain text.
  useLayoutEffect(() => {
    const editor = editorRef.current;
    if (!editor || !currentChannelId) return;
    setEditorText(editor, useAppStore.getState().drafts[currentChannelId] ?? '');
  }, [currentChannelId, editorRef]);

  // A draft set elsewhere reaches an empty editor.
  useLayoutEffect(() => {
    const editor = editorRef.current;
    if (!editor || !draft || (editor.textContent ?? '').trim() !== '') return;
    setEditorText(editor, draft);
  }, [draft, editorRef]);

  // A member clicked in the member list is mentioned at the end of the text.
  useEffect(() => {
    const onInsert = (event: Event) => {
      const editor = editorRef.current;
      const detail = (event as CustomEvent<{ name: string; id?: string }>).detail;
      if (!editor || !detail) return;
      editor.focus();
      const space = document.createTextNode(' ');
      appendNodes(editor, createMentionChip(detail.name, detail.id), space);
      placeCaret(space, 1);
      storeDraft();
    };
    window.addEventListener('insert-mention', onInsert);
    return () => window.removeEventListener('insert-mention', onInsert);
  }, [storeDraft, editorRef]);

  return storeDraft;
}
