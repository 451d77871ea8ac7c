// The text a failure is logged with: its message, then its stack frames. WebKit's `stack` holds
// only the frames, so the message is put first unless the stack already starts with it.
export function errorText(error: unknown): string {
  if (error instanceof Error) {
    const head = error.message ? `${error.name}: ${error.message}` : error.name;
    const stack = error.stack ?? '';
    if (stack === '') return head;
    return stack.startsWith(head) || (error.message !== '' && stack.startsWith(error.message)) ? stack : `${head}\n${stack}`;
  }
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
