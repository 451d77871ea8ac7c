// The form both creation dialogs share: its fields, the error text, and the
// outcome handling of a creation.
import { useReducer, useRef, useState } from 'react';
import { AGENT_ID_ERROR, BIND_FAILED_TEXT, NO_GUEST_ROOM_ERROR, isValidAgentId, leavesGuestRoom } from './botRules';
import { createBoundBot, type NewBot } from './createBotRoad';
import { apiClient } from '../../core/api';
import { Scope } from '../../core/session';
import type { UserBot } from './types';

export function agentTakenText(id: string, suggestion: string): string {
  return `本机已有 agent「${id}」，已改为「${suggestion}」，确认后请再次点击创建`;
}

// What the bot manager gives either creation dialog.
export interface BotCreationDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onSuccess: (bot: UserBot) => void;
  userId: string;
  machineHash?: string;
  deviceName?: string;
}

export interface BotFields {
  avatar: string;
  name: string;
  agentId: string;
  identity: string;
}

const EMPTY_FIELDS: BotFields = { avatar: '', name: '', agentId: '', identity: '' };

function editFields(fields: BotFields, patch: Partial<BotFields>): BotFields {
  return { ...fields, ...patch };
}

export interface BoundBotCreation {
  fields: BotFields;
  edit: (patch: Partial<BotFields>) => void;
  error: string;
  setError: (text: string) => void;
  // The trimmed name and agent id once both are given and the id is valid (else the error says why).
  checked: (userId: string) => { name: string; agentId: string } | null;
  create: (input: Omit<NewBot, 'leftover'>) => Promise<void>;
  // Clears the fields and the error, deletes a bot a failed try could not delete, and closes.
  close: () => void;
}

function deleteLeftover(bot: UserBot): void {
  void apiClient.deleteBot(bot.bot_id).catch((e) => console.error('Failed to delete bot:', e));
}

export function useBoundBotCreation(opts: {
  onSuccess: (bot: UserBot) => void;
  onClose: () => void;
  // More of the dialog's own state to clear with the fields.
  onClear?: () => void;
}): BoundBotCreation {
  const [fields, edit] = useReducer(editFields, EMPTY_FIELDS);
  const { name, agentId } = fields;
  const [error, setError] = useState('');
  const leftover = useRef<UserBot | undefined>(undefined);
  // The dialog's life until it is closed: a try that ends after that only cleans up.
  const [firstAttempt] = useState(() => new Scope('bot creation dialog'));
  const attempt = useRef(firstAttempt);

  const clear = () => {
    opts.onClear?.();
    edit(EMPTY_FIELDS);
  };

  const checked = (userId: string) => {
    const botName = name.trim();
    const id = agentId.trim();
    if (!botName || !id || !userId) return null;
    if (!isValidAgentId(id)) {
      setError(AGENT_ID_ERROR);
      return null;
    }
    if (!leavesGuestRoom(id)) {
      setError(NO_GUEST_ROOM_ERROR);
      return null;
    }
    return { name: botName, agentId: id };
  };

  const create = async (input: Omit<NewBot, 'leftover'>) => {
    setError('');
    const scope = attempt.current;
    const result = await createBoundBot({ ...input, leftover: leftover.current });
    // Closed meanwhile: the dialog shows nothing more, but what the try made is still cleaned up
    // and a made bot still reported.
    if (!scope.live) {
      const kept = 'leftover' in result ? result.leftover : undefined;
      if (kept) deleteLeftover(kept);
      if (result.kind === 'created' || result.kind === 'bindFailed') void opts.onSuccess(result.bot);
      return;
    }
    switch (result.kind) {
      case 'agentTaken':
        edit({ agentId: result.suggestion });
        setError(agentTakenText(input.agentId, result.suggestion));
        break;
      case 'createFailed':
        leftover.current = result.leftover;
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
        clear();
        opts.onClose();
        break;
    }
  };

  const close = () => {
    attempt.current.end();
    attempt.current = new Scope('bot creation dialog');
    clear();
    const bot = leftover.current;
    leftover.current = undefined;
    if (bot) deleteLeftover(bot);
    setError('');
    opts.onClose();
  };

  return {
    fields,
    edit,
    error,
    setError,
    checked,
    create,
    close,
  };
}
