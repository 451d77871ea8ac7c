// Types of the chat service stand-in for the TypeScript tests that start it in-process.
export interface LoggedRequest {
  t: number;
  method: string;
  path: string;
  pathname: string;
  query: Record<string, string>;
  content_type: string | null;
  auth: string | null;
  body: any;
  status: number;
}

export interface Fault {
  status?: number;
  body?: unknown;
  raw?: string;
  method?: string;
  times?: number;
}

export interface ReceivedFrame {
  t: number;
  user_id: string | null;
  machine_hash: string | null;
  frame: any;
}

export interface StandInUser {
  id: string;
  username: string;
  password: string;
  phone: string | null;
  email: string | null;
  avatar: string;
  exp: number;
  twofa: boolean;
  [field: string]: any;
}

export interface ChatService {
  readonly url: string;
  readonly wsUrl: string;
  port: number;
  store: any;
  log: LoggedRequest[];
  realtime: any;
  failNext(path: string, fault?: Fault): void;
  clearFaults(): void;
  delayNext(path: string, delay?: { ms?: number; method?: string; user?: string; times?: number; match?: (entry: LoggedRequest) => boolean }): void;
  release(path?: string): number;
  held(path?: string): number;
  clearLog(): void;
  requestsTo(pathname: string, method?: string): LoggedRequest[];
  addUser(fields?: { id?: string; username?: string; password?: string; phone?: string; email?: string; avatar?: string; twofa?: boolean }): StandInUser;
  addBot(ownerId: string, fields?: { name?: string; avatar_url?: string; soul?: string; machine_hash?: string; device_name?: string }): { bot_id: string; name: string; token: string; [field: string]: any };
  signIn(userId: string): string;
  push(frame: unknown, to?: { userIds?: string[]; channelId?: string }): void;
  waitForFrame(test: (entry: ReceivedFrame) => boolean, timeoutMs?: number): Promise<ReceivedFrame>;
  close(): Promise<void>;
}

export interface ChatServiceOptions {
  port?: number;
  seed?: boolean;
  verificationCode?: string;
  onRequest?: (entry: LoggedRequest) => void;
}

export function startChatService(options?: ChatServiceOptions): Promise<ChatService>;

export const DEMO_ACCOUNTS: Record<'alice' | 'bob' | 'carol', { id: string; username: string; password: string; phone: string; email: string; twofa?: boolean }>;
