import { useEffect, useRef, type RefObject } from 'react';
import { EMOJI_CATEGORIES } from '../emoji';

interface EmojiPanelProps {
  // The button that opens the panel: a press on it is not a press outside.
  toggleRef: RefObject<HTMLButtonElement | null>;
  onPick: (emoji: string) => void;
  onClose: () => void;
}

// The emoji to pick from; it stays open while picking and closes at a press outside it.
export function EmojiPanel({ toggleRef, onPick, onClose }: EmojiPanelProps) {
  const panelRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (panelRef.current?.contains(target) || toggleRef.current?.contains(target)) return;
      onClose();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [toggleRef, onClose]);

  return (
    <div className="emoji-panel" ref={panelRef} data-testid="emoji-panel">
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
                onClick={() => onPick(emoji)}
              >
                {emoji}
              </button>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}
