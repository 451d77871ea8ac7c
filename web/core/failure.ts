// How the front end words a failure it shows: the error's own message when it has one.

/** The message of an error-like value (an Error, an object with a message, a text), or undefined when it has none. */
export function errorMessage(e: unknown): string | undefined {
  if (e && typeof e === 'object' && 'message' in e) {
    const message = (e as { message: unknown }).message;
    if (typeof message === 'string' && message.trim()) return message;
  }
  if (typeof e === 'string' && e.trim()) return e;
  return undefined;
}

/** The text of a failure: its message, else the fallback. */
export function failureText(error: unknown, fallback: string): string {
  return errorMessage(error) ?? fallback;
}
