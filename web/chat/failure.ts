// How the workspace words a failure it shows: the error's own message when it has one.

/** The message of an error-like value, or undefined when it has none. */
export function errorMessage(e: unknown): string | undefined {
  if (e && typeof e === 'object' && 'message' in e) {
    const message = (e as { message: unknown }).message;
    if (typeof message === 'string' && message.trim()) return message;
  }
  if (typeof e === 'string' && e.trim()) return e;
  return undefined;
}
