import { useEffect, useMemo } from 'react';
import type { PickerCategory } from './CategoryPicker';

// The category a template picker opens on.
export const FIRST_CATEGORY = '基设';

// The categories that hold at least one template; the active one moves to the first of them when
// it holds none.
export function useVisibleCategories<C extends PickerCategory>(
  categories: C[],
  templates: { category?: string }[],
  active: string,
  setActive: (category: string) => void,
): C[] {
  const visible = useMemo(() => categories.filter((c) => templates.some((t) => t.category === c.category)), [categories, templates]);
  useEffect(() => {
    if (visible.length > 0 && !visible.some((c) => c.category === active)) setActive(visible[0].category);
  }, [visible, active, setActive]);
  return visible;
}
