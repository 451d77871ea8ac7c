import { beforeEach, describe, expect, it } from 'vitest';
import { HASH, makeRelay, onThisMachineEachTest, type HandlerFixture } from '../testing/handlerFixture';
import { directMessages } from './dmHandler';
import { formatQuestions, mapAnswers } from './agentQuestions';
import { settle } from '../testing/settle';

const BOT = '300000001';
const DM = '30000000199u00001';
const SESSION = `agent:gamma:dm-${DM}`;

const TWO_QUESTIONS = [
  { questionId: 'q1', question: 'Which city?', options: [{ label: 'Shanghai' }, { label: 'Beijing' }] },
  { questionId: 'q2', question: 'When?' },
];

let fx: HandlerFixture;

onThisMachineEachTest();

beforeEach(async () => {
  fx = makeRelay([BOT]);
  fx.bindings[BOT] = { bound: true, agent_id: 'openclaw-gamma', device_id: HASH };
  fx.bots.push({ bot_id: BOT, name: 'Gamma' });
  fx.dmMembers[DM] = [{ user_id: BOT, member_type: 'bot' }];
});

describe('formatQuestions', () => {
  it('numbers the options under each question and separates questions by a blank line', () => {
    expect(formatQuestions(TWO_QUESTIONS)).toBe('❓ Which city?\n1. Shanghai\n2. Beijing\n\n❓ When?');
  });
});

describe('mapAnswers', () => {
  it.each([
    ['a single question keeps the whole text, commas included', [TWO_QUESTIONS[1]], 'Monday, early', { q2: ['Monday, early'] }],
    ['two questions split at a full-width comma', TWO_QUESTIONS, 'Shanghai，Monday', { q1: ['Shanghai'], q2: ['Monday'] }],
    ['two questions split at commas and line breaks, empty pieces dropped', TWO_QUESTIONS, ' Beijing ,\n\n tomorrow\nextra', { q1: ['Beijing'], q2: ['tomorrow'] }],
    ['too few pieces leave an empty answer', TWO_QUESTIONS, 'Shanghai', { q1: ['Shanghai'], q2: [''] }],
  ])('%s', (_case, questions, text, expected) => {
    expect(mapAnswers(questions, text)).toEqual(expected);
  });
});

describe('a question in a DM', () => {
  beforeEach(async () => {
    await fx.dm({ channelId: DM, content: 'book a trip', botId: BOT, senderId: 'u00001' });
  });

  it('is shown as the bot\'s message, ends the working state and is answered by the next DM', async () => {
    fx.gateway.askQuestion({ id: 'rec-1', sessionKey: SESSION, agentId: 'gamma', questions: TWO_QUESTIONS });
    await settle();

    const text = '❓ Which city?\n1. Shanghai\n2. Beijing\n\n❓ When?';
    expect(fx.posted(DM)).toEqual([expect.objectContaining({ content: text, senderId: BOT, senderName: 'Gamma', senderType: 'bot', status: 'pending' })]);
    expect(fx.sent()).toEqual([expect.objectContaining({ type: 'sync_message', channel_id: DM, bot_id: BOT, content: text, mentioned_ids: [] })]);
    expect(fx.store.getState().botThinkingChannels[DM]).toBeUndefined();

    await fx.dm({ channelId: DM, content: 'Beijing，Friday', botId: BOT, senderId: 'u00001' });
    expect(fx.gateway.resolved).toEqual([{ id: 'rec-1', answers: { q1: ['Beijing'], q2: ['Friday'] }, resolvedBy: undefined }]);
    expect(fx.gateway.chats).toHaveLength(1);

    // The record is used up: once the run has answered, the next message is an ordinary chat.
    fx.gateway.answer(SESSION, 'booked');
    await settle();
    await fx.dm({ channelId: DM, content: 'thanks', botId: BOT, senderId: 'u00001' });
    expect(fx.gateway.chats.map((c) => c.message)).toEqual(['book a trip', 'thanks']);
  });

  it('falls back to an ordinary chat when the answer is refused', async () => {
    fx.gateway.askQuestion({ id: 'rec-1', sessionKey: SESSION, questions: [TWO_QUESTIONS[1]] });
    await settle();
    fx.gateway.refuse.add('resolve');
    await fx.dm({ channelId: DM, content: 'Friday', botId: BOT, senderId: 'u00001' });
    expect(fx.relay.kind(directMessages)!.questions.take(DM)).toBeUndefined();
    // It is asked once the run that asked has ended.
    fx.gateway.answer(SESSION, 'no answer came');
    await settle();
    expect(fx.gateway.lastChat()).toMatchObject({ sessionKey: SESSION, message: 'Friday' });
  });

  it('of a session this page did not start is not shown in a DM of the same agent, and gets no answer', async () => {
    fx.gateway.askQuestion({ id: 'rec-2', sessionKey: 'agent:gamma:other', agentId: 'openclaw/gamma', questions: [TWO_QUESTIONS[1]] });
    await settle();
    expect(fx.posted(DM)).toEqual([]);
    expect(fx.sent()).toEqual([]);
    expect(fx.relay.kind(directMessages)!.questions.pending.size).toBe(0);
    // The DM's next message is an ordinary chat into its own session.
    await fx.dm({ channelId: DM, content: 'Friday', botId: BOT, senderId: 'u00001' });
    fx.gateway.answer(SESSION, 'trip booked');
    await settle();
    expect(fx.gateway.resolved).toEqual([]);
    expect(fx.gateway.lastChat()).toMatchObject({ sessionKey: SESSION, message: 'Friday' });
  });

  it('is dropped when neither its session nor its agent is known', async () => {
    fx.gateway.askQuestion({ id: 'rec-3', sessionKey: 'agent:delta:x', agentId: 'delta', questions: [TWO_QUESTIONS[1]] });
    await settle();
    expect(fx.sent()).toEqual([]);
    expect(fx.relay.kind(directMessages)!.questions.pending.size).toBe(0);
  });

  it('replaces an older pending question of the same DM', async () => {
    fx.gateway.askQuestion({ id: 'old', sessionKey: SESSION, questions: [TWO_QUESTIONS[1]] });
    fx.gateway.askQuestion({ id: 'new', sessionKey: SESSION, questions: [TWO_QUESTIONS[0]] });
    await settle();
    await fx.dm({ channelId: DM, content: 'Shanghai', botId: BOT, senderId: 'u00001' });
    expect(fx.gateway.resolved.map((r) => r.id)).toEqual(['new']);
  });
});
