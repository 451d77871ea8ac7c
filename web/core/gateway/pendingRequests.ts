// Requests sent to the gateway that wait for its answer frame ({type "res", id, ok, payload |
// error}), matched by the id gateway_rpc acknowledged them under.
import { isRecord } from '../values';

// How long a request waits for the gateway's answer frame.
export const REQUEST_ANSWER_TIMEOUT_MS = 30_000;
// Answers that came before gateway_rpc's acknowledgement, kept until it does.
const EARLY_ANSWER_LIMIT = 100;

export interface AnswerFrame {
  id: string;
  ok?: unknown;
  payload?: unknown;
  error?: unknown;
}

interface WaitingRequest {
  method: string;
  resolve: (payload: unknown) => void;
  reject: (error: Error) => void;
}

// The text of an answer frame's error: {code, message} or a bare text.
function answerError(error: unknown): string {
  if (typeof error === 'string' && error !== '') return error;
  if (isRecord(error)) {
    if (typeof error.message === 'string' && error.message !== '') return error.message;
    if (typeof error.code === 'string' && error.code !== '') return error.code;
  }
  return 'request refused';
}

// No answer came within the time limit: the gateway may still have taken the request in.
export class GatewayNoAnswer extends Error {
  constructor(method: string) {
    super(`RPC ${method}: no answer from the gateway within ${REQUEST_ANSWER_TIMEOUT_MS / 1000}s`);
    this.name = 'GatewayNoAnswer';
  }
}

// The gateway refused a request: its error code, and whether it says the same request may
// succeed later (and after how long).
export class GatewayRefusal extends Error {
  readonly code: string;
  readonly retryable: boolean;
  readonly retryAfterMs: number | undefined;

  constructor(method: string, error: unknown) {
    super(`RPC ${method}: ${answerError(error)}`);
    this.name = 'GatewayRefusal';
    const fields = isRecord(error) ? error : {};
    this.code = typeof fields.code === 'string' ? fields.code : '';
    this.retryable = fields.retryable === true || this.code === 'UNAVAILABLE';
    const after = Number(fields.retryAfterMs);
    this.retryAfterMs = Number.isFinite(after) && after > 0 ? after : undefined;
  }
}

function settle(request: WaitingRequest, frame: AnswerFrame): void {
  if (frame.ok === false || (frame.ok === undefined && frame.error !== undefined)) {
    request.reject(new GatewayRefusal(request.method, frame.error));
  } else {
    request.resolve(frame.payload === undefined ? null : frame.payload);
  }
}

export class PendingRequests {
  private waiting = new Map<string, WaitingRequest>();
  private earlyAnswers = new Map<string, AnswerFrame>();

  // The payload of the answer to the request under `id`; fails with the gateway's error or after
  // REQUEST_ANSWER_TIMEOUT_MS without an answer.
  answerTo(method: string, id: string): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const early = this.earlyAnswers.get(id);
      if (early) {
        this.earlyAnswers.delete(id);
        settle({ method, resolve, reject }, early);
        return;
      }
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new GatewayNoAnswer(method));
      }, REQUEST_ANSWER_TIMEOUT_MS);
      const done = <A extends unknown[]>(finish: (...args: A) => void) => (...args: A) => {
        clearTimeout(timer);
        finish(...args);
      };
      this.waiting.set(id, { method, resolve: done(resolve), reject: done(reject) });
    });
  }

  take(frame: AnswerFrame): void {
    const request = this.waiting.get(frame.id);
    if (request) {
      this.waiting.delete(frame.id);
      settle(request, frame);
      return;
    }
    // gateway_rpc's acknowledgement may still be on its way.
    this.earlyAnswers.set(frame.id, frame);
    if (this.earlyAnswers.size > EARLY_ANSWER_LIMIT) {
      this.earlyAnswers.delete(this.earlyAnswers.keys().next().value as string);
    }
  }

  // A request whose connection ended will get no answer.
  failAll(reason: string): void {
    const waiting = [...this.waiting.values()];
    this.waiting.clear();
    this.earlyAnswers.clear();
    for (const request of waiting) request.reject(new Error(`RPC ${request.method}: ${reason}`));
  }
}
