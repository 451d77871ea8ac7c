// A seconds countdown that drops by one each second down to 0.
import { useCallback, useEffect, useState } from 'react';

export interface Countdown {
  seconds: number;
  start: (from: number) => void;
}

export function useCountdown(): Countdown {
  const [seconds, setSeconds] = useState(0);
  const running = seconds > 0;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setSeconds((left) => (left > 0 ? left - 1 : 0)), 1000);
    return () => clearInterval(timer);
  }, [running]);
  const start = useCallback((from: number) => setSeconds(from), []);
  return { seconds, start };
}
