// Questions an agent asks in the middle of a run (its ask_user tool): shown in the DM the
// session belongs to as a message from the bot; the user's next message in that DM answers them.

import { localGateway, type GatewayQuestionRequest } from '../gateway';
import { signedInScope } from '../scope';
import { botIdentity, errorStack, onUserChange, postBotMessage, signedInUserId, userBots } from './common';
import { clearDmWorking, dmSessionMeta } from './dmState';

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

// One pending question record per DM channel; a newer one replaces the older.
export const pendingQuestions = new Map<string, PendingQuestion>();

export function takePendingQuestion(channelId: string): PendingQuestion | undefined {
  const pending = pendingQuestions.get(channelId);
  pendingQuestions.delete(channelId);
  return pending;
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

// Only a session this page started in a DM is shown its question: the agent alone would name
// a DM of some other conversation with the same agent.
function findDm(request: GatewayQuestionRequest): { channelId: string; botId: string } | undefined {
  const meta = typeof request.sessionKey === 'string' ? dmSessionMeta.get(request.sessionKey) : undefined;
  return meta && { channelId: meta.channelId, botId: meta.botId };
}

async function deliverQuestion(request: GatewayQuestionRequest): Promise<void> {
  const dm = findDm(request);
  if (!dm) {
    console.warn('[DMHandler] question.requested 无法反查 channelId:', request.sessionKey, request.agentId);
    return;
  }
  const sessionKey = request.sessionKey as string;
  const { channelId, botId } = dm;
  const scope = signedInScope();
  const questions = Array.isArray(request.questions) ? request.questions : [];
  const identity = botId && signedInUserId() ? botIdentity(await userBots(), botId) : { name: 'Bot' };
  if (!scope.holds('agent question')) return;
  postBotMessage(channelId, botId, identity, formatQuestions(questions), { scope });
  clearDmWorking(channelId);
  pendingQuestions.set(channelId, { questionRecordId: request.id, questions, sessionKey });
  console.log('[DMHandler] question.requested delivered:', channelId, request.id);
}

localGateway.onQuestionRequested((request) => {
  deliverQuestion(request).catch((error) => console.error('[DMHandler] question delivery failed:', errorStack(error)));
});

onUserChange(() => pendingQuestions.clear());
