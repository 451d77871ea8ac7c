// What the page's gateway link passes to its callers and gets from the native side.

export type GatewayState = 'disconnected' | 'connecting' | 'authenticated' | 'error';

export interface GatewayConfig {
  url: string;
  token: string;
}

// A frame as the native side passes it on: event frames and answer frames alike.
export interface GatewayFrame {
  type?: unknown;
  event?: unknown;
  payload?: unknown;
  [field: string]: unknown;
}

export interface SessionMessage {
  sessionKey?: string;
  // "delta" for a partial message; anything else counts as final.
  state?: string;
  message?: {
    role?: string;
    content?: unknown;
    [field: string]: unknown;
  };
  [field: string]: unknown;
}

export interface GatewayQuestionRequest {
  id: string;
  sessionKey?: string;
  agentId?: string;
  questions: { questionId: string; question: string; options?: { label: string }[] }[];
}

// What gateway_rpc answers: the request frame was queued, not answered.
export interface RpcAck {
  sent: boolean;
  id: string;
}

export interface ChatParams {
  agentId: string;
  message: string;
  user: string;
  // The conversation the turn is for: its asker routes the session's answers there.
  channelId: string;
  // One per question (and per attempt of it): the gateway takes a repeated key as the same
  // request and names the run after it.
  idempotencyKey: string;
  // A turn of somebody other than the bot's owner: it goes to the bot's guest agent, its session is
  // made read-only before each send (nothing is sent unless the gateway confirms it), and it
  // carries the guest time limit.
  restricted?: boolean;
  // Aborted when whoever asked is gone: nothing is sent after that.
  signal?: AbortSignal;
  [field: string]: unknown;
}

// What chat.send answered: the run the question started (or joined, for a repeated key).
export interface ChatStarted {
  sessionKey: string;
  runId: string;
  // "started" for a new run, "in_flight" for a key whose run still goes on; anything else names
  // a run of that key that has ended.
  status: string;
}

// The permission mode of a session whose turns come from somebody other than the bots' owner:
// no command runs, no file is written, nothing outside the agent's workspace is read.
export const RESTRICTED_PERMISSION_MODE = 'read-only';

// The budget of a turn of somebody other than the bot's owner: it is stopped after this many
// model rounds or this long, whichever comes first, and the asker gets the run-failed hint. No
// real conversation with a stranger needs more; each round is a request on the owner's key.
export const GUEST_MAX_MODEL_ROUNDS = 12;
export const GUEST_RUN_LIMIT_MS = 120_000;
// The gateway's own time limit of a guest run, sent with it: it stops the run even when this page
// is gone, a little after the page's own limit has ended the question.
export const GUEST_GATEWAY_LIMIT_MS = GUEST_RUN_LIMIT_MS + 15_000;

export type StateListener = (state: GatewayState) => void;
export type EventHandler = (payload: unknown) => void;
export type SessionMessageHandler = (message: SessionMessage) => void;
