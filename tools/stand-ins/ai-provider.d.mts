// Types of the model provider stand-in for the TypeScript tests that start it in-process.
export interface AiProvider {
  readonly port: number;
  readonly url: string;
  readonly key: string;
  requests: { method: string; path: string; auth: string | null; body: any }[];
  asked(): string[];
  offered(): { question: string; tools: string[] }[];
  gatewayConfig(): Record<string, unknown>;
  close(): Promise<void>;
}

// An answer that asks the gateway to run one of its tools.
export interface ToolCallAnswer {
  toolCall: { name: string; arguments?: Record<string, unknown> };
}

export function startAiProvider(options?: {
  port?: number;
  key?: string;
  reply?: string | ((lastUserText: string) => string | ToolCallAnswer);
  afterTool?: (result: string, lastUserText: string, results: string[]) => string | ToolCallAnswer;
  delayMs?: number | ((lastUserText: string) => number);
  models?: string[];
}): Promise<AiProvider>;
