// The composer below a conversation: the editable field with its mention search, emoji panel,
// file upload, quote and context menu. The parts live in ./composer.
import { useCallback, useRef, useState, type ChangeEvent, type KeyboardEvent } from 'react';
import { Paperclip, Smile } from 'lucide-react';
import { useAppStore } from '../core/store';
import { BotActivityStrip } from './BotActivityStrip';
import { EditorMenu } from './composer/EditorMenu';
import { EmojiPanel } from './composer/EmojiPanel';
import { MentionPopup } from './composer/MentionPopup';
import { QuoteBar } from './composer/QuoteBar';
import { appendText, insertLineBreak, insertNodes, insertText, placeCaret, selectionInside } from './composer/composerEditor';
import { uploadFile } from './composer/fileUpload';
import { useComposerDraft } from './composer/useComposerDraft';
import { useMentionSearch } from './composer/useMentionSearch';
import { useSend } from './composer/useSend';
import './composer/composer.css';

export function MessageInput() {
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const editorRef = useRef<HTMLDivElement>(null);
  const emojiButtonRef = useRef<HTMLButtonElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);

  const storeDraft = useComposerDraft(editorRef);
  const mention = useMentionSearch(editorRef, storeDraft);
  const send = useSend(editorRef, mention.close, mention.memberIds);
  const closeEmoji = useCallback(() => setEmojiOpen(false), []);
  const closeMenu = useCallback(() => setMenu(null), []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (mention.onSearchKey(e)) return;
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (e.shiftKey) {
      if (editorRef.current) insertLineBreak(editorRef.current);
      storeDraft();
    } else {
      void send();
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
    const url = await uploadFile(file);
    const editor = editorRef.current;
    if (!url || !editor) return;
    // Appended as a text node, so mention chips already in the editor stay mentions.
    appendText(editor, `[文件: ${file.name}](${url})`);
    storeDraft();
  };

  if (!currentChannelId) return null;

  return (
    <div className="composer" data-testid="composer">
      <BotActivityStrip channelId={currentChannelId} />
      <QuoteBar />
      {mention.popupDrawn && (
        <MentionPopup
          searchText={mention.search}
          members={mention.candidates}
          selectedIndex={mention.selectedIndex}
          onSelect={mention.pick}
          popupRef={mention.popupRef}
        />
      )}
      {emojiOpen && <EmojiPanel toggleRef={emojiButtonRef} onPick={insertEmoji} onClose={closeEmoji} />}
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
            mention.detect();
          }}
          onKeyDown={onKeyDown}
          onPaste={(e) => {
            e.preventDefault();
            const text = e.clipboardData.getData('text/plain');
            if (text && editorRef.current) insertText(editorRef.current, text);
            storeDraft();
            mention.detect();
          }}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY });
          }}
        />
        <button ref={emojiButtonRef} type="button" className="composer-tool" title="表情" onClick={() => setEmojiOpen((open) => !open)}>
          <Smile size={18} />
        </button>
      </div>
      {menu && <EditorMenu x={menu.x} y={menu.y} editorRef={editorRef} onClose={closeMenu} />}
    </div>
  );
}
