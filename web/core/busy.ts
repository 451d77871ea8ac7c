// One press, one request: a control that starts a request is busy until its answer.
import { useCallback, useEffect, useRef, useState } from 'react';
import { failureText } from './failure';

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
  /** The text of the last press's failure; "" after a press that did not fail, and while one runs. */
  failure: string;
  /** Runs work unless a run of this control is still waiting for its answer; that press is ignored (undefined). */
  run: <T>(work: () => Promise<T> | T) => Promise<T | undefined>;
  /** A press: runs work like `run`, and keeps a failure in `failure` for the control to show. */
  press: (work: () => unknown) => void;
}

/** The busy state of one control: set synchronously on the press, cleared when the answer came. */
export function useBusy(): Busy {
  const running = useRef(false);
  const mounted = useRef(true);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState('');
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const run = useCallback(async <T,>(work: () => Promise<T> | T): Promise<T | undefined> => {
    if (running.current) return undefined;
    running.current = true;
    let answer: Promise<T> | T;
    try {
      answer = work();
    } catch (error) {
      running.current = false;
      throw error;
    }
    // Work that answered at once (no request) leaves the control as it was.
    if (!(answer instanceof Promise)) {
      running.current = false;
      return answer;
    }
    setBusy(true);
    try {
      return await answer;
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  }, []);
  const press = useCallback(
    (work: () => unknown) => {
      if (running.current) return;
      setFailure('');
      run(work).catch((error: unknown) => {
        if (mounted.current) setFailure(failureText(error, '操作失败，请重试'));
      });
    },
    [run],
  );
  return { busy, failure, run, press };
}
