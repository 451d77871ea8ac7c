// Caret and chip handling inside the composer's editable field.

export function createMentionChip(name: string, id?: string): HTMLSpanElement {
  const chip = document.createElement('span');
  chip.className = 'mention';
  chip.contentEditable = 'false';
  if (id) chip.setAttribute('data-user-id', id);
  chip.setAttribute('data-user-name', name);
  chip.textContent = '@' + name;
  Object.assign(chip.style, {
    color: '#5865F2',
    background: 'rgba(88,101,242,0.2)',
    padding: '0 4px',
    borderRadius: '4px',
    cursor: 'pointer',
  });
  return chip;
}

export function selectionInside(editor: HTMLElement): Range | null {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  return editor.contains(range.commonAncestorContainer) ? range : null;
}

export function placeCaret(node: Node, offset: number): void {
  const selection = window.getSelection();
  if (!selection) return;
  const range = document.createRange();
  range.setStart(node, offset);
  range.collapse(true);
  selection.removeAllRanges();
  selection.addRange(range);
}

export function placeCaretAtEnd(editor: HTMLElement): void {
  placeCaret(editor, editor.childNodes.length);
}

/** Replaces the selection inside the editor by the nodes and puts the caret after them. */
export function insertNodes(range: Range, nodes: Node[]): void {
  range.deleteContents();
  let last: Node | null = null;
  for (let i = nodes.length - 1; i >= 0; i--) {
    range.insertNode(nodes[i]);
    last ??= nodes[i];
  }
  if (last) {
    const parent = last.parentNode!;
    placeCaret(parent, Array.prototype.indexOf.call(parent.childNodes, last) + 1);
  }
}

/** Inserts text at the caret when it is inside the editor, else at the end. */
export function insertText(editor: HTMLElement, text: string): void {
  let range = selectionInside(editor);
  if (!range) {
    editor.focus();
    placeCaretAtEnd(editor);
    range = selectionInside(editor)!;
  }
  const node = document.createTextNode(text);
  insertNodes(range, [node]);
  placeCaret(node, text.length);
}

// A "\n" that ends a pre-wrap field draws no line (and WebKit puts the caret before it): a <br>
// after it holds the new line open. Text typed there goes before that <br>, and serialising
// drops a <br> that ends the field.
function isBreak(node: Node | null): boolean {
  return node instanceof HTMLElement && node.tagName === 'BR';
}

function nextContent(node: Node): Node | null {
  let next = node.nextSibling;
  while (next && next.nodeType === Node.TEXT_NODE && next.textContent === '') next = next.nextSibling;
  return next;
}

function holdLastLine(editor: HTMLElement): HTMLElement | null {
  if (!(editor.textContent ?? '').endsWith('\n')) return null;
  const last = editor.lastChild;
  if (isBreak(last)) return last as HTMLElement;
  const filler = document.createElement('br');
  editor.appendChild(filler);
  return filler;
}

/** Inserts a line break at the caret and puts the caret at the start of the new line. */
export function insertLineBreak(editor: HTMLElement): void {
  insertText(editor, '\n');
  const range = selectionInside(editor);
  const node = range?.startContainer;
  if (!node || node.nodeType !== Node.TEXT_NODE || nextContent(node) !== null) return;
  const filler = holdLastLine(editor);
  if (filler) placeCaret(editor, Array.prototype.indexOf.call(editor.childNodes, filler));
}

/** Replaces the editor's content by plain text, with the caret at its end. */
export function setEditorText(editor: HTMLElement, text: string): void {
  editor.textContent = text;
  const filler = holdLastLine(editor);
  if (filler) placeCaret(editor, Array.prototype.indexOf.call(editor.childNodes, filler));
  else placeCaretAtEnd(editor);
}

/** Adds nodes at the end of the editor's text (before the <br> that holds a last empty line). */
export function appendNodes(editor: HTMLElement, ...nodes: Node[]): void {
  const last = editor.lastChild;
  const filler = isBreak(last) ? last : null;
  for (const node of nodes) editor.insertBefore(node, filler);
  if (filler && !(editor.textContent ?? '').endsWith('\n')) filler.remove();
}

/** Appends text after the editor's last node (chips stay chips) and puts the caret after it. */
export function appendText(editor: HTMLElement, text: string): void {
  const node = document.createTextNode(text);
  appendNodes(editor, node);
  placeCaret(node, text.length);
}

/** Where a mention search stands: the text after an "@" at the caret, if it qualifies. */
export function mentionQuery(): { node: Text; offset: number; search: string } | null {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const node = selection.anchorNode;
  if (!node || node.nodeType !== Node.TEXT_NODE) return null;
  const offset = selection.anchorOffset;
  const before = (node.textContent ?? '').slice(0, offset);
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  if (at > 0 && before[at - 1] !== ' ') return null;
  const search = before.slice(at + 1);
  if (search.includes(' ') || search.length > 30) return null;
  return { node: node as Text, offset, search };
}
