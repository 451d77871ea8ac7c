import { useState } from 'react';
import { createPortal } from 'react-dom';
import './settings.css';

export interface PickerCategory {
  category: string;
  tips?: string;
}

export interface CategoryPickerProps {
  categories: PickerCategory[];
  activeCategory: string;
  onSelect: (category: string) => void;
  title?: string;
}

const BUBBLE_GAP = 10;
const BUBBLE_MAX_WIDTH = 280;
const WINDOW_MARGIN = 8;

// Where the tip bubble of a button goes: its vertical middle at the button's, its right edge just
// left of the button but never so far left that the widest bubble leaves the window.
export function bubblePlacement(rect: { left: number; top: number; height: number }) {
  return {
    right: Math.max(rect.left - BUBBLE_GAP, WINDOW_MARGIN + BUBBLE_MAX_WIDTH),
    middle: rect.top + rect.height / 2,
  };
}

export function CategoryPicker({ categories, activeCategory, onSelect, title = '类型' }: CategoryPickerProps) {
  const [tip, setTip] = useState<{ text: string; right: number; middle: number } | null>(null);

  return (
    <div className="category-picker">
      <div className="category-picker-title">{title}</div>
      <div className="category-picker-list" data-testid="category-list" onScroll={() => setTip(null)}>
        {categories.map(({ category, tips }) => (
          <button
            key={category}
            type="button"
            className={category === activeCategory ? 'category-button active' : 'category-button'}
            aria-pressed={category === activeCategory}
            onClick={() => onSelect(category)}
            onMouseEnter={(e) => {
              if (!tips) return setTip(null);
              setTip({ text: tips, ...bubblePlacement(e.currentTarget.getBoundingClientRect()) });
            }}
            onMouseLeave={() => setTip(null)}
          >
            {category}
          </button>
        ))}
      </div>
      {tip &&
        createPortal(
          <div
            className="category-tip"
            role="tooltip"
            style={{ right: window.innerWidth - tip.right, top: tip.middle }}
          >
            {tip.text}
          </div>,
          document.body,
        )}
    </div>
  );
}
