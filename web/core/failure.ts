// How the front end words a failure it shows: the error's own message when it has one. Work whose
// session (or dialog, or form) ended before it answered failed for nobody: its wording is empty,
// so nothing is shown (the notice host and the error lines skip an empty text), and a DEBUG line
// says what was dropped.
import { isSessionEnded } from './session/scope';

/** The message of an error-like value (an Error, an object with a message, a text), or undefined when it has none. */
export function errorMessage(e: unknown): string | undefined {
  if (isSessionEnded(e)) return undefined;
  if (e && typeof e === 'object' && 'message' in e) {
    const message = (e as { message: unknown }).message;
    if (typeof message === 'string' && message.trim()) return message;
  }
  if (typeof e === 'string' && e.trim()) return e;
  return undefined;
}

/**
 * The text of a failure: `prefix` and its message, else `prefix` and the fallback; empty for work
 * whose session ended.
 */
export function failureText(error: unknown, fallback: string, prefix = ''): string {
  if (isSessionEnded(error)) {
    console.debug(`[Session] The failure of ${error.what} is not shown: its session ended`);
    return '';
  }
  return prefix + (errorMessage(error) ?? fallback);
}

/** A fixed text for a failure, whatever it says; empty for work whose session ended. */
export function failureNotice(error: unknown, text: string): string {
  return failureText(error, text) === '' ? '' : text;
}
