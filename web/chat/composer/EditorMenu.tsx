import type { RefObject } from 'react';
import { copyText } from '../../core/clipboard';
import { ContextMenu, MenuItem } from '../ui';
import { insertText } from './composerEditor';

interface EditorMenuProps {
  x: number;
  y: number;
  editorRef: RefObject<HTMLDivElement | null>;
  onClose: () => void;
}

const selectedText = () => window.getSelection()?.toString() ?? '';

// The editor's context menu: paste the clipboard's text, copy the selection.
export function EditorMenu({ x, y, editorRef, onClose }: EditorMenuProps) {
  const paste = async () => {
    onClose();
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
    const selected = selectedText();
    if (selected.trim()) void copyText(selected);
    onClose();
  };

  return (
    <ContextMenu x={x} y={y} onClose={onClose}>
      <MenuItem onClick={() => void paste()}>粘贴</MenuItem>
      {selectedText().trim() !== '' && <MenuItem onClick={copySelection}>复制选中内容</MenuItem>}
    </ContextMenu>
  );
}
