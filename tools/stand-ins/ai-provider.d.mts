// Types of the model provider stand-in for the TypeScript tests that start it in-process.
export interface AiProvider {
  readonly url: string;
  requests: { path: string; body: any }[];
  asked(): string[];
  gatewayConfig(): Record<string, unknown>;
  close(): Promise<void>;
}

export function startAiProvider(options?: { reply?: (lastUserText: string) => string }): Promise<AiProvider>;
