import type { Mention } from '../../core/store';

export interface SerializedComposer {
  content: string;
  mentionedIds: string[];
  mentions: Mention[];
}

export function isMentionChip(node: Node): node is HTMLElement {
  return node instanceof HTMLElement && node.classList.contains('mention');
}

function chipName(chip: HTMLElement): string {
  return chip.getAttribute('data-user-name') || (chip.textContent ?? '').replace(/^@/, '').trim();
}

/** The editor's text with each mention chip as "@" + name, and where those mentions stand. */
export function serializeComposer(editor: Node): SerializedComposer {
  let text = '';
  const mentionedIds: string[] = [];
  const found: { userId: string; name: string; at: number }[] = [];

  const walk = (node: Node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) {
        text += child.textContent ?? '';
      } else if (isMentionChip(child)) {
        const name = chipName(child);
        const userId = child.getAttribute('data-user-id');
        if (userId) {
          found.push({ userId, name, at: text.length });
          if (!mentionedIds.includes(userId)) mentionedIds.push(userId);
        }
        text += '@' + name;
      } else if (child.nodeName === 'BR') {
        // A <br> ending the field only holds its last line open; the trim below drops it.
        text += '\n';
      } else {
        walk(child);
      }
    }
  };
  walk(editor);

  const lead = text.length - text.trimStart().length;
  const content = text.trim();
  const mentions = found.map(({ userId, name, at }) => ({ userId, name, offset: at - lead, length: name.length + 1 }));
  return { content, mentionedIds, mentions };
}
