// The message list's scrolling: to the newest message when a channel opens or a message arrives,
// kept in place when older ones are put above, and older ones asked for near the top.
import { useLayoutEffect, useRef } from 'react';
import { useAppStore } from '../core/store';

const TOP_TRIGGER_PX = 40;
const SCROLL_THROTTLE_MS = 300;

export function useMessageScroll(channelId: string | null, count: number, loadOlderMessages: (channelId: string) => Promise<unknown>) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const lastCount = useRef(0);
  const olderMark = useRef(false);
  const savedHeight = useRef<number | null>(null);
  const lastTrigger = useRef(0);

  useLayoutEffect(() => {
    if (!channelId) return;
    useAppStore.getState().setQuotedMessage(null);
    lastCount.current = 0;
    olderMark.current = false;
    savedHeight.current = null;
    lastTrigger.current = 0;
    const frame = requestAnimationFrame(() => {
      const el = scrollRef.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [channelId]);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (el && count > lastCount.current) {
      if (olderMark.current) {
        olderMark.current = false;
        if (savedHeight.current !== null) {
          el.scrollTop = el.scrollHeight - savedHeight.current;
          savedHeight.current = null;
        }
      } else {
        el.scrollTop = el.scrollHeight;
      }
    }
    lastCount.current = count;
  });

  const requestOlder = (id: string) => {
    lastTrigger.current = Date.now();
    olderMark.current = true;
    savedHeight.current = scrollRef.current?.scrollHeight ?? null;
    void loadOlderMessages(id);
  };

  const onScroll = () => {
    const el = scrollRef.current;
    const { syncLoadingMore, syncHasMoreOld } = useAppStore.getState();
    if (!el || !channelId || syncLoadingMore) return;
    if (!syncHasMoreOld) {
      console.log('[MessageList] scroll ignored: syncHasMoreOld=false, scrollTop:', el.scrollTop);
      return;
    }
    if (el.scrollTop <= TOP_TRIGGER_PX && Date.now() - lastTrigger.current >= SCROLL_THROTTLE_MS) {
      console.log('[MessageList] scroll trigger loadOlder, scrollTop:', el.scrollTop);
      requestOlder(channelId);
    }
  };

  return { scrollRef, requestOlder, onScroll };
}
