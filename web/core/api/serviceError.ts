// An error answer of the service: its status and body text ride on the thrown Error, out of its
// enumerable fields, so it compares and prints as the plain error it always was.
export interface ServiceFailure {
  status: number;
  body: string;
}

const FAILURE = Symbol('service failure');

// The failure for an error answer: the body's `message` when it is a non-empty text, else
// "HTTP <status>" (JSON without one) or "Request failed (HTTP <status>)" (a body that is not JSON).
export function serviceError(status: number, body: string): Error {
  let message = `Request failed (HTTP ${status})`;
  try {
    const text = (JSON.parse(body) as { message?: unknown } | null)?.message;
    message = typeof text === 'string' && text !== '' ? text : `HTTP ${status}`;
  } catch {
    // not JSON: the fallback stands
  }
  const error = new Error(message);
  Object.defineProperty(error, FAILURE, { value: { status, body } satisfies ServiceFailure });
  return error;
}

// The status and body of a failure that was an error answer of the service, else null.
export function serviceFailureOf(error: unknown): ServiceFailure | null {
  return error instanceof Error ? ((error as Error & { [FAILURE]?: ServiceFailure })[FAILURE] ?? null) : null;
}
