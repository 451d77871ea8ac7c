// One press, one request: a control that starts a request is busy until its answer.
import { useCallback, useEffect, useRef, useState } from 'react';

const flights = new Map<string, Promise<unknown>>();

/** Runs work under key; a start while one with that key runs joins it instead of starting again. */
export function singleFlight<T>(key: string, work: () => Promise<T>): Promise<T> {
  const running = flights.get(key);
  if (running) return running as Promise<T>;
  const flight = (async () => {
    try {
      return await work();
    } finally {
      flights.delete(key);
    }
  })();
  flights.set(key, flight);
  return flight;
}

export interface Busy {
  busy: boolean;
  /** Runs work unless a run of this control is still waiting for its answer; that press is ignored (undefined). */
  run: <T>(work: () => Promise<T>) => Promise<T | undefined>;
}

/** The busy state of one control: set synchronously on the press, cleared when the answer came. */
export function useBusy(): Busy {
  const running = useRef(false);
  const mounted = useRef(true);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const run = useCallback(async <T,>(work: () => Promise<T>): Promise<T | undefined> => {
    if (running.current) return undefined;
    running.current = true;
    setBusy(true);
    try {
      return await work();
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  }, []);
  return { busy, run };
}
