export type ToastType = 'error' | 'success' | 'info';

export interface Notice {
  id: number;
  message: string;
  type: ToastType;
}

type AddNotice = (message: string, type: ToastType) => void;

// The add operation of the mounted notice host; empty while none is mounted.
let hostAdd: AddNotice | null = null;
let lastId = 0;

/** Shows a notice; dropped silently when no notice host is mounted, or when it is empty (the wording of a failure whose session ended). */
export function toast(message: string, type: ToastType = 'error'): void {
  if (message) hostAdd?.(message, type);
}

export function registerToastHost(add: AddNotice): () => void {
  hostAdd = add;
  return () => {
    if (hostAdd === add) hostAdd = null;
  };
}

export function nextNoticeId(): number {
  lastId += 1;
  return lastId;
}
