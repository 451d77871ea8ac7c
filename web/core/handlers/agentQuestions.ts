// Questions an agent asks in the middle of a run (its ask_user tool): shown in the DM the
// session belongs to as a message from the bot; the next message in that DM answers them.

import type { GatewayQuestionRequest } from '../gateway';
import { botIdentity, type SessionMeta } from './common';
import { errorText } from './errors';
import type { AgentRelay } from './relay';

export interface AgentQuestion {
  questionId: string;
  question: string;
  options?: { label: string }[];
}

export interface PendingQuestion {
  questionRecordId: string;
  questions: AgentQuestion[];
  // The session that asked, which alone gets the answer.
  sessionKey: string;
}

export function formatQuestions(questions: AgentQuestion[]): string {
  return questions
    .map((q) => {
      const options = q.options ?? [];
      if (options.length === 0) return `❓ ${q.question}`;
      return `❓ ${q.question}\n${options.map((o, i) => `${i + 1}. ${o.label}`).join('\n')}`;
    })
    .join('\n\n');
}

// One question takes the whole text; several share it out by commas and line breaks, in order.
export function mapAnswers(questions: AgentQuestion[], text: string): Record<string, string[]> {
  if (questions.length === 1) return { [questions[0].questionId]: [text] };
  const pieces = text
    .split(/[,，\r\n]/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
  const answers: Record<string, string[]> = {};
  questions.forEach((q, i) => {
    answers[q.questionId] = [pieces[i] ?? ''];
  });
  return answers;
}

// The pending question record of each DM channel (a newer one replaces the older) of one relay.
export class PendingQuestions {
  readonly pending = new Map<string, PendingQuestion>();

  constructor(
    private readonly relay: AgentRelay,
    // The DM each agent session of the relay chatted in.
    private readonly sessions: ReadonlyMap<string, SessionMeta>,
  ) {}

  take(channelId: string): PendingQuestion | undefined {
    const pending = this.pending.get(channelId);
    this.pending.delete(channelId);
    return pending;
  }

  clear(): void {
    this.pending.clear();
  }

  deliver(request: GatewayQuestionRequest): void {
    this.show(request).catch((error) => console.error('[DMHandler] question delivery failed:', errorText(error)));
  }

  // Only a session this relay started in a DM is shown its question: the agent alone would name
  // a DM of some other conversation with the same agent.
  private async show(request: GatewayQuestionRequest): Promise<void> {
    const relay = this.relay;
    const meta = typeof request.sessionKey === 'string' ? this.sessions.get(request.sessionKey) : undefined;
    if (!meta) {
      console.warn('[DMHandler] question.requested 无法反查 channelId:', request.sessionKey, request.agentId);
      return;
    }
    const sessionKey = request.sessionKey as string;
    const { channelId, botId } = meta;
    const questions = Array.isArray(request.questions) ? request.questions : [];
    const identity = botIdentity(await relay.userBots(), botId);
    if (!relay.holds('agent question')) return;
    relay.post(channelId, botId, identity, formatQuestions(questions));
    relay.working.clearDm(channelId);
    this.pending.set(channelId, { questionRecordId: request.id, questions, sessionKey });
    console.log('[DMHandler] question.requested delivered:', channelId, request.id);
  }
}
