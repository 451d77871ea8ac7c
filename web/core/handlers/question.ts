// A question owed to an agent of this machine, and what its kind (a mention, a DM, an
// official-account message) does at each step of it.
import { turnSessionKey } from '../gateway';
import type { SessionMessage } from '../gateway';

// 'withdrawn': its message was deleted; nothing more of the question is posted.
export type QuestionEnd = 'answered' | 'silent' | 'aborted' | 'timeout' | 'withdrawn';

export interface QuestionPolicy {
  // The gateway took the question into the session.
  asked(question: Question, sessionKey: string): void;
  // The run shows it is working (a partial answer, or one without text).
  progress(question: Question, sessionKey: string): void;
  // A final answer text of the question's run (the first, and any later one of the same run).
  answer(question: Question, sessionKey: string, text: string, message: SessionMessage): Promise<void>;
  // No more answers come for the question: after an answer, a silent end, the stop button, or its time.
  ended(question: Question, how: QuestionEnd): void;
  // The question could not be asked (or its run failed): the asker is told.
  failed(question: Question, reason: string): void;
}

export interface Question {
  // Unique per question: the message id and the bot it asks.
  readonly id: string;
  // The message asked about: its deletion withdraws the question.
  readonly messageId: string;
  readonly agentId: string;
  // The session's user part, "channel-<id>", "dm-<id>" (with ":guest" for a restricted turn).
  readonly sessionUser: string;
  // Where the bridge routes the session's messages.
  readonly channelId: string;
  readonly botId: string;
  readonly message: string;
  // Somebody other than the bot's owner asked: the turn runs in the bot's guest agent, within the
  // guest budget.
  readonly restricted: boolean;
  readonly policy: QuestionPolicy;
}

// The agent session the question is asked in: its lane.
export function sessionKeyOf(question: Pick<Question, 'agentId' | 'sessionUser' | 'restricted'>): string {
  return turnSessionKey(question.agentId, question.sessionUser, question.restricted);
}
