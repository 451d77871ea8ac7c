// The creating flag, the error text and the outcome handling both creation dialogs share.
import { useRef, useState } from 'react';
import { BIND_FAILED_TEXT } from './botRules';
import { createBoundBot, type NewBot } from './createBotRoad';
import { botApi } from './remote';
import type { UserBot } from './types';

export function agentTakenText(id: string, suggestion: string): string {
  return `本机已有 agent「${id}」，已改为「${suggestion}」，确认后请再次点击创建`;
}

export interface BoundBotCreation {
  creating: boolean;
  error: string;
  setError: (text: string) => void;
  create: (input: Omit<NewBot, 'leftover'>) => Promise<void>;
  // Clears the error; a bot a failed try could not delete is deleted once more.
  reset: () => void;
}

export function useBoundBotCreation(opts: {
  onSuccess: (bot: UserBot) => void;
  onCreated: () => void;
  onAgentId: (id: string) => void;
}): BoundBotCreation {
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState('');
  const leftover = useRef<UserBot | undefined>(undefined);

  const create = async (input: Omit<NewBot, 'leftover'>) => {
    setCreating(true);
    setError('');
    const result = await createBoundBot({ ...input, leftover: leftover.current });
    switch (result.kind) {
      case 'agentTaken':
        opts.onAgentId(result.suggestion);
        setError(agentTakenText(input.agentId, result.suggestion));
        break;
      case 'createFailed':
        setError(result.error);
        break;
      case 'registerFailed':
        leftover.current = result.leftover;
        setError(result.error);
        break;
      case 'bindFailed':
        leftover.current = undefined;
        void opts.onSuccess(result.bot);
        setError(BIND_FAILED_TEXT);
        break;
      case 'created':
        leftover.current = undefined;
        void opts.onSuccess(result.bot);
        opts.onCreated();
        break;
    }
    setCreating(false);
  };

  const reset = () => {
    const bot = leftover.current;
    leftover.current = undefined;
    if (bot) void botApi.deleteBot(bot.bot_id).catch((e) => console.error('Failed to delete bot:', e));
    setError('');
  };

  return { creating, error, setError, create, reset };
}
