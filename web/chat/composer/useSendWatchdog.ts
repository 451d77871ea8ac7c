import { useEffect, useRef } from 'react';

export const SEND_WATCHDOG_MS = 3_000;

// Warns when the service has not answered a sent message in time; the message stays as it is.
export function useSendWatchdog() {
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const stop = (id: string) => {
    const timer = timers.current.get(id);
    if (timer) clearTimeout(timer);
    timers.current.delete(id);
  };
  const start = (id: string) => {
    stop(id);
    timers.current.set(
      id,
      setTimeout(() => {
        console.warn('[sendMessage] Timeout for msg ' + id);
        console.warn('Message timeout, waiting for server sync:', id);
        timers.current.delete(id);
      }, SEND_WATCHDOG_MS),
    );
  };
  return { start, stop };
}
