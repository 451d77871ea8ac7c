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
  channelId: string;
  [field: string]: unknown;
}

export type StateListener = (state: GatewayState) => void;
export type EventHandler = (payload: unknown) => void;
export type SessionMessageHandler = (message: SessionMessage) => void;
