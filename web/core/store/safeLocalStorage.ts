import type { StateStorage } from 'zustand/middleware';

// Local storage that never throws: a failed read answers null, a failed write is dropped.
export const safeLocalStorage: StateStorage = {
  getItem(name) {
    try {
      return window.localStorage.getItem(name);
    } catch {
      return null;
    }
  },
  setItem(name, value) {
    try {
      window.localStorage.setItem(name, value);
    } catch (error) {
      console.warn('[Store] localStorage quota exceeded, giving up persist:', error);
    }
  },
  removeItem(name) {
    try {
      window.localStorage.removeItem(name);
    } catch {
      // nothing to undo
    }
  },
};
