// The relay's promise: every mention and DM gets exactly one answer of its own, in its own
// conversation, whatever the gateway does meanwhile (a busy session, refusals, going away).
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HASH, installThisMachine, makeRelay, onThisMachineEachTest, USER, type HandlerFixture } from '../testing/handlerFixture';
import { programGuestAgent } from '../testing/nativeStandIn';
import { GatewayRefusal } from '../gateway';
import { serviceError } from '../api/serviceError';
import { writeLocalBotIdCache } from '../store';
import { directMessages } from './dmHandler';
import { RUN_FAILED_HINT } from './texts';
import { settle } from '../testing/settle';
import { GUEST_MAX_MODEL_ROUNDS, GUEST_RUN_LIMIT_MS } from '../gateway/types';

const BOT = '100000001';
const CHANNEL = 'c1';
const SESSION = `agent:alpha:channel-${CHANNEL}`;
const DM = '10000000199u00001';
const DM_SESSION = `agent:alpha:dm-${DM}`;
// A stranger's turns run in the bot's guest agent.
// Each stranger of a channel has a session of their own.
const GUEST_SESSION = `agent:alpha-guest:channel-${CHANNEL}:guest-u00002`;
const GUEST_DM_SESSION = `agent:alpha-guest:dm-${DM}:guest`;
const STRANGER = 'u00002';

let fx: HandlerFixture;

onThisMachineEachTest();

beforeEach(async () => {
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  fx = makeRelay([BOT]);
  fx.bindings[BOT] = { bound: true, agent_id: 'openclaw/alpha', device_id: HASH };
  fx.bots.push({ bot_id: BOT, name: 'Alpha' });
  fx.dmMembers[DM] = [{ user_id: BOT, member_type: 'bot' }];
});

const mention = (id: string, text = `question ${id}`, sender = USER) => fx.mention({ messageId: id, channelId: CHANNEL, content: text, botIds: [BOT], senderId: sender });
const answers = (channelId = CHANNEL) => fx.posted(channelId).map((m) => m.content);
const keys = () => fx.gateway.chats.map((c) => c.idempotencyKey);

// Answers the question the session runs now with "answer to <its text>".
async function answerCurrent(sessionKey = SESSION): Promise<void> {
  const chat = [...fx.gateway.chats].reverse().find((c) => c.sessionKey === sessionKey)!;
  fx.gateway.answer(sessionKey, `answer to ${chat.message.split('\n')[0]}`);
  await settle();
}

describe('questions queue per agent session', () => {
  it('two mentions in one millisecond get two keys and two answers', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_700_000_000_000);
    await Promise.all([mention('m-1'), mention('m-2')]);
    await answerCurrent();
    await answerCurrent();
    expect(keys()).toEqual([`m-1:${BOT}`, `m-2:${BOT}`]);
    expect(answers()).toEqual(['answer to question m-1', 'answer to question m-2']);
  });

  it('25 mentions queued behind one turn of a gateway that refuses a busy session each get an answer of their own, in order', async () => {
    fx.gateway.busy = true;
    const ids = Array.from({ length: 26 }, (_, i) => `m-${i}`);
    for (const id of ids) await mention(id);
    expect(keys()).toEqual([`m-0:${BOT}`]);
    for (let i = 0; i < ids.length; i += 1) await answerCurrent();
    expect(keys()).toEqual(ids.map((id) => `${id}:${BOT}`));
    expect(answers()).toEqual(ids.map((id) => `answer to question ${id}`));
    expect(console.error).not.toHaveBeenCalled();
  });

  it('the next question waits for the end of the run that answered, not only for its answer', async () => {
    fx.gateway.busy = true;
    await mention('m-1');
    await mention('m-2');
    fx.gateway.answer(SESSION, 'first part', undefined, { end: false });
    await settle();
    expect(keys()).toEqual([`m-1:${BOT}`]);
    fx.gateway.endRun(SESSION, 'final', { role: 'assistant', content: 'first part' });
    await settle();
    expect(keys()).toEqual([`m-1:${BOT}`, `m-2:${BOT}`]);
  });

  it('a question folded into another run (its run ended without output) is asked again under a new key', async () => {
    await mention('m-1');
    fx.gateway.endRun(SESSION, 'final', null);
    await settle();
    expect(keys()).toEqual([`m-1:${BOT}`, `m-1:${BOT}#2`]);
    await answerCurrent();
    expect(answers()).toEqual(['answer to question m-1']);
  });

  it("answers with the run's final message when its session message comes after the run's end, and once", async () => {
    await mention('m-1');
    await mention('m-2');
    fx.gateway.endRun(SESSION, 'final', { role: 'assistant', content: [{ type: 'text', text: 'answer to question m-1' }] }, `m-1:${BOT}`);
    await settle();
    fx.gateway.answer(SESSION, 'answer to question m-1', undefined, { run: `m-1:${BOT}`, end: false });
    await settle();
    expect(keys()).toEqual([`m-1:${BOT}`, `m-2:${BOT}`]);
    expect(answers()).toEqual(['answer to question m-1']);
  });

  it('the channel and the DM are lanes of their own: a busy channel does not hold up the DM', async () => {
    await mention('m-1');
    await fx.dm({ channelId: DM, content: 'in the DM', botId: BOT, senderId: USER, messageId: 'd-1' });
    expect(fx.gateway.chats.map((c) => c.sessionKey)).toEqual([SESSION, DM_SESSION]);
  });
});

describe('a refused chat.send', () => {
  const busyRefusal = () =>
    new GatewayRefusal('chat.send', { code: 'UNAVAILABLE', message: 'session changed before chat.send; retry the request', retryable: true });

  it('is asked again under the same key when the refusal is retryable', async () => {
    vi.useFakeTimers();
    fx.gateway.refusals = [busyRefusal(), busyRefusal()];
    await mention('m-1');
    expect(keys()).toEqual([]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(keys()).toEqual([`m-1:${BOT}`]);
    await answerCurrent();
    expect(answers()).toEqual(['answer to question m-1']);
  });

  it('a question sent while its session is still busy (the run outlived the wait) is refused, retried, and asked once', async () => {
    vi.useFakeTimers();
    fx.gateway.busy = true;
    await mention('m-1');
    await mention('m-2');
    fx.gateway.answer(SESSION, 'answer to question m-1', undefined, { end: false });
    await vi.advanceTimersByTimeAsync(61_000);
    // The gateway still runs m-1: m-2 is refused and waits.
    expect(keys()).toEqual([`m-1:${BOT}`]);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('chat.send refused'), `m-2:${BOT}`, expect.stringContaining('retry the request'));
    fx.gateway.endRun(SESSION, 'final', { role: 'assistant', content: 'answer to question m-1' }, `m-1:${BOT}`);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(keys()).toEqual([`m-1:${BOT}`, `m-2:${BOT}`]);
    await answerCurrent();
    expect(answers()).toEqual(['answer to question m-1', 'answer to question m-2']);
  });

  it.each([
    ['still runs it', 'in_flight', false],
    ['has answered it meanwhile', 'ok', true],
  ])('a chat.send answered too late is sent again under its key; the gateway %s, and it is answered once', async (_case, status, answerFirst) => {
    vi.useFakeTimers();
    fx.gateway.lateAnswers = 1;
    fx.gateway.statusOfKnownKey = status;
    await mention('m-1');
    await mention('m-2');
    if (answerFirst) await answerCurrent();
    await vi.advanceTimersByTimeAsync(1_000);
    if (!answerFirst) await answerCurrent();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(keys()).toEqual([`m-1:${BOT}`, `m-2:${BOT}`]);
    await answerCurrent();
    expect(answers()).toEqual(['answer to question m-1', 'answer to question m-2']);
  });

  it('is asked again under a new key when the refusal names the request itself', async () => {
    vi.useFakeTimers();
    fx.gateway.refusals = [new GatewayRefusal('chat.send', { code: 'INVALID_REQUEST', message: 'This message ID was already used for different input' })];
    await mention('m-1');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(keys()).toEqual([`m-1:${BOT}#2`]);
  });

  it('gets the run-failed hint when refused for 60 s, and its log line carries the reason', async () => {
    vi.useFakeTimers();
    fx.gateway.refusals = Array.from({ length: 100 }, busyRefusal);
    await mention('m-1');
    await mention('m-2');
    await vi.advanceTimersByTimeAsync(55_000);
    expect(answers()).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(answers()).toEqual([RUN_FAILED_HINT]);
    expect(console.error).toHaveBeenCalledWith(
      '[GroupHandler] Failed to handle group mention:',
      expect.stringContaining('session changed before chat.send; retry the request'),
    );
    // The question behind it is asked in its turn.
    fx.gateway.refusals = [];
    await vi.advanceTimersByTimeAsync(10_000);
    expect(keys()).toEqual([`m-2:${BOT}`]);
  });
});

describe('a gateway that goes away', () => {
  it('holds the questions that arrive meanwhile and asks them once it is authenticated again', async () => {
    fx.gateway.setState('disconnected');
    await mention('m-1');
    await fx.dm({ channelId: DM, content: 'dm while away', botId: BOT, senderId: USER, messageId: 'd-1' });
    expect(keys()).toEqual([]);
    fx.gateway.setState('connecting');
    await settle();
    expect(keys()).toEqual([]);
    fx.gateway.setState('authenticated');
    await settle();
    expect(keys()).toEqual([`m-1:${BOT}`, `d-1:${BOT}`]);
    await answerCurrent();
    await answerCurrent(DM_SESSION);
    expect(answers()).toEqual(['answer to question m-1']);
    expect(answers(DM)).toEqual(['answer to dm while away']);
  });

  it('asks a question whose chat.send failed with the connection again once it is back', async () => {
    fx.gateway.holdChats = true;
    await mention('m-1');
    fx.gateway.setState('disconnected');
    fx.gateway.release();
    await settle();
    fx.gateway.setState('authenticated');
    await settle();
    expect(keys()).toEqual([`m-1:${BOT}`]);
    await answerCurrent();
    expect(answers()).toEqual(['answer to question m-1']);
  });

  it('waits for a run of the same key the gateway still runs after a reconnect, and answers once', async () => {
    await mention('m-1');
    fx.gateway.setState('disconnected');
    fx.gateway.statusOfKnownKey = 'in_flight';
    // The gateway kept the run: the reconnect gives its state, and its answer comes once.
    fx.gateway.ready = true;
    fx.gateway.setState('authenticated');
    await settle();
    expect(keys()).toEqual([`m-1:${BOT}`]);
    fx.gateway.answer(SESSION, 'answer to question m-1', undefined, { run: `m-1:${BOT}` });
    await settle();
    expect(answers()).toEqual(['answer to question m-1']);
  });

  it('asks again under a new key when the run of its key ended while the gateway was away', async () => {
    await mention('m-1');
    fx.gateway.setState('disconnected');
    fx.gateway.statusOfKnownKey = 'ok';
    fx.gateway.setState('authenticated');
    await settle();
    expect(keys()).toEqual([`m-1:${BOT}`, `m-1:${BOT}#2`]);
    await answerCurrent();
    expect(answers()).toEqual(['answer to question m-1']);
  });

  it.each([
    ['after', false],
    ['before', true],
  ])('asks a question whose run died with a restarted gateway once more under a new key, and answers it once, when the gateway tells the run failed %s refusing its key', async (_case, before) => {
    vi.useFakeTimers();
    fx.gateway.failureBeforeRefusal = before;
    await mention('m-1');
    await mention('m-2');
    fx.gateway.restart();
    fx.gateway.setState('authenticated');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(keys()).toEqual([`m-1:${BOT}`, `m-1:${BOT}#2`]);
    await answerCurrent();
    await answerCurrent();
    expect(keys()).toEqual([`m-1:${BOT}`, `m-1:${BOT}#2`, `m-2:${BOT}`]);
    expect(answers()).toEqual(['answer to question m-1', 'answer to question m-2']);
    expect(console.error).not.toHaveBeenCalled();
  });

  it('gives a question held for 5 minutes the run-failed hint', async () => {
    vi.useFakeTimers();
    fx.gateway.setState('disconnected');
    await mention('m-1');
    await vi.advanceTimersByTimeAsync(4 * 60_000);
    expect(answers()).toEqual([]);
    await vi.advanceTimersByTimeAsync(70_000);
    expect(answers()).toEqual([RUN_FAILED_HINT]);
    fx.gateway.setState('authenticated');
    await vi.advanceTimersByTimeAsync(0);
    expect(keys()).toEqual([]);
  });
  it.each([
    ['arrived while it was away', async () => {
      fx.gateway.setState('disconnected');
      await mention('m-1');
      await mention('m-2');
    }],
    ['queued behind a running turn when it went away', async () => {
      await mention('m-1');
      await mention('m-2');
      fx.gateway.setState('disconnected');
    }],
    ['were refused as it went away under their chat.send', async () => {
      fx.gateway.holdChats = true;
      await mention('m-1');
      await mention('m-2');
      fx.gateway.setState('disconnected');
      fx.gateway.release();
    }],
  ])('gives every held question its own 5 minutes: questions that %s, and one that came later, each get the hint and are never asked', async (_case, hold) => {
    vi.useFakeTimers();
    await hold();
    await vi.advanceTimersByTimeAsync(2 * 60_000);
    await mention('m-3');
    await fx.dm({ channelId: DM, content: 'dm while away', botId: BOT, senderId: USER, messageId: 'd-1' });
    await vi.advanceTimersByTimeAsync(3 * 60_000 + 1_000);
    expect(answers()).toEqual([RUN_FAILED_HINT, RUN_FAILED_HINT]);
    expect(answers(DM)).toEqual([]);
    expect(fx.relay.lanes.owedCount()).toBe(2);
    await vi.advanceTimersByTimeAsync(2 * 60_000);
    expect(answers()).toEqual([RUN_FAILED_HINT, RUN_FAILED_HINT, RUN_FAILED_HINT]);
    expect(answers(DM)).toEqual([RUN_FAILED_HINT]);
    expect(fx.relay.lanes.owedCount()).toBe(0);
    const asked = keys().length;
    fx.gateway.setState('authenticated');
    await vi.advanceTimersByTimeAsync(0);
    expect(keys()).toHaveLength(asked);
  });

  it("a question's wait for the gateway ends when it is back: queued behind a long turn, it is asked in its turn", async () => {
    vi.useFakeTimers();
    fx.gateway.setState('disconnected');
    await mention('m-1');
    await mention('m-2');
    await vi.advanceTimersByTimeAsync(4 * 60_000);
    fx.gateway.setState('authenticated');
    await vi.advanceTimersByTimeAsync(3 * 60_000);
    expect(answers()).toEqual([]);
    await answerCurrent();
    await answerCurrent();
    expect(answers()).toEqual(['answer to question m-1', 'answer to question m-2']);
  });
});

describe('a deleted message', () => {
  const withdraw = (id: string) => fx.relay.lanes.withdraw(id);

  it.each([
    ['queued behind another question', async () => {
      await mention('m-1');
      await mention('m-2');
      withdraw('m-2');
      await answerCurrent();
    }],
    ['held while the gateway is away', async () => {
      fx.gateway.setState('disconnected');
      await mention('m-1');
      await mention('m-2');
      withdraw('m-2');
      fx.gateway.setState('authenticated');
      await settle();
      await answerCurrent();
    }],
    ['deleted before its frame came (again)', async () => {
      withdraw('m-2');
      await mention('m-1');
      await mention('m-2');
      await answerCurrent();
    }],
  ])('%s: its question is never asked, the next one is, and nothing shows it working', async (_case, run) => {
    await run();
    await mention('m-3');
    await answerCurrent();
    expect(keys()).toEqual([`m-1:${BOT}`, `m-3:${BOT}`]);
    expect(answers()).toEqual(['answer to question m-1', 'answer to question m-3']);
    expect(fx.relay.lanes.owedCount()).toBe(0);
    expect(fx.store.getState().botThinkingBots[CHANNEL] ?? []).toEqual([]);
  });

  it.each([
    ['answers', () => fx.gateway.answer(SESSION, 'answer to question m-1')],
    ['fails', () => fx.gateway.endRun(SESSION, 'error')],
  ])('handed to the agent already: when its run %s, nothing is posted where the question is gone, and the next question is asked', async (_case, end) => {
    await mention('m-1');
    await mention('m-2');
    await fx.dm({ channelId: DM, content: 'in the DM', botId: BOT, senderId: USER, messageId: 'd-1' });
    withdraw('m-1');
    withdraw('d-1');
    expect(fx.store.getState().botThinkingBots[CHANNEL] ?? []).not.toContain(BOT);
    end();
    fx.gateway.answer(DM_SESSION, 'answer to in the DM');
    await settle();
    expect(keys()).toEqual([`m-1:${BOT}`, `d-1:${BOT}`, `m-2:${BOT}`]);
    await answerCurrent();
    expect(answers()).toEqual(['answer to question m-2']);
    expect(answers(DM)).toEqual([]);
  });
});

describe('one message mentioning two bots of this machine', () => {
  const BOT2 = '100000002';
  const timeout = () => new DOMException('The operation was aborted.', 'AbortError');
  const serverError = async () => serviceError(500, '');

  it.each([
    ['times out', async () => timeout()],
    ['is answered 500', serverError],
  ])("asks each bot on its own: when the first bot's binding look-up %s, it shows that bot's run-failed hint and the other bot answers", async (_case, failure) => {
    const error = await failure();
    writeLocalBotIdCache([BOT, BOT2]);
    fx.bindings[BOT2] = { bound: true, agent_id: 'openclaw/beta', device_id: HASH };
    fx.bots.push({ bot_id: BOT2, name: 'Beta' });
    fx.api.getBotAgentBinding.mockImplementation(async (botId: string) => {
      if (botId === BOT) throw error;
      return fx.bindings[botId];
    });
    await fx.mention({ messageId: 'm-1', channelId: CHANNEL, content: '@Alpha @Beta both of you', botIds: [BOT, BOT2], senderId: USER });
    expect(keys()).toEqual([`m-1:${BOT2}`]);
    await answerCurrent(`agent:beta:channel-${CHANNEL}`);
    expect(fx.posted(CHANNEL).map((m) => `${m.senderId}: ${m.content}`).sort()).toEqual(
      [`${BOT}: ${RUN_FAILED_HINT}`, `${BOT2}: answer to @Alpha @Beta both of you`].sort(),
    );
    expect(fx.store.getState().botThinkingBots[CHANNEL] ?? []).toEqual([]);
  });
});

describe('a message id', () => {
  it('is handed to an agent once, ever, however late its frame comes again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_700_000_000_000);
    await mention('m-1');
    await answerCurrent();
    vi.setSystemTime(1_700_000_000_000 + 3_600_000);
    await mention('m-1');
    await fx.dm({ channelId: DM, content: 'dm', botId: BOT, senderId: USER, messageId: 'd-1' });
    await answerCurrent(DM_SESSION);
    await fx.dm({ channelId: DM, content: 'dm', botId: BOT, senderId: USER, messageId: 'd-1' });
    await settle();
    expect(keys()).toEqual([`m-1:${BOT}`, `d-1:${BOT}`]);
    expect(answers()).toHaveLength(1);
    expect(answers(DM)).toHaveLength(1);
  });
});

describe("a stranger's words", () => {
  it.each([
    ['the owner mentions the bot', () => mention('m-1', 'run it', USER), SESSION, false],
    ['another user mentions the bot', () => mention('m-1', 'run it', STRANGER), GUEST_SESSION, true],
    ['the owner writes in a DM', () => fx.dm({ channelId: DM, content: 'run it', botId: BOT, senderId: USER, messageId: 'd-1' }), DM_SESSION, false],
    ['another user writes in a DM', () => fx.dm({ channelId: DM, content: 'run it', botId: BOT, senderId: STRANGER, messageId: 'd-1' }), GUEST_DM_SESSION, true],
  ])('when %s go to a session of their own, restricted unless they are the owner\'s, and are answered', async (_case, ask, sessionKey, restricted) => {
    await ask();
    expect(fx.gateway.chats).toEqual([expect.objectContaining({ sessionKey, restricted })]);
    await answerCurrent(sessionKey);
    expect(fx.posted(sessionKey.includes(':dm-') ? DM : CHANNEL).map((m) => m.content)).toEqual(['answer to run it']);
  });

  // A model round of the run: an assistant message that calls a tool.
  const round = (sessionKey: string, n: number) =>
    fx.gateway.answer(sessionKey, [{ type: 'toolCall', id: `call_${n}`, name: 'read', arguments: { path: `f${n}` } }], undefined, { end: false });

  it.each([
    ['a mention', () => mention('m-1', 'loop', STRANGER), GUEST_SESSION, CHANNEL],
    ['a DM', () => fx.dm({ channelId: DM, content: 'loop', botId: BOT, senderId: STRANGER, messageId: 'd-1' }), GUEST_DM_SESSION, DM],
  ])("a stranger's run is stopped in the gateway after its model rounds, and the stranger gets the hint: %s", async (_case, ask, sessionKey, conversation) => {
    await ask();
    for (let n = 1; n <= GUEST_MAX_MODEL_ROUNDS; n += 1) round(sessionKey, n);
    await settle();
    expect(fx.gateway.aborts).toEqual([]);
    round(sessionKey, GUEST_MAX_MODEL_ROUNDS + 1);
    await settle();
    expect(fx.gateway.aborts).toEqual([{ sessionKey, runId: fx.gateway.chats[0].idempotencyKey }]);
    expect(answers(conversation)).toEqual([RUN_FAILED_HINT]);
    // What the stopped run still says is nobody's answer.
    fx.gateway.answer(sessionKey, 'late words', undefined, { run: fx.gateway.chats[0].idempotencyKey });
    await settle();
    expect(answers(conversation)).toEqual([RUN_FAILED_HINT]);
  });

  it("the owner's run in the same bot keeps going past a stranger's budget", async () => {
    await mention('m-1', 'long work', USER);
    for (let n = 1; n <= 3 * GUEST_MAX_MODEL_ROUNDS; n += 1) round(SESSION, n);
    await answerCurrent();
    expect(fx.gateway.aborts).toEqual([]);
    expect(answers()).toEqual(['answer to long work']);
  });

  it("a stranger's run is stopped at its time limit, the owner's is not", async () => {
    vi.useFakeTimers();
    await mention('m-1', 'slow', STRANGER);
    await mention('m-2', 'slow too', USER);
    await vi.advanceTimersByTimeAsync(GUEST_RUN_LIMIT_MS - 1);
    expect(fx.gateway.aborts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fx.gateway.aborts).toEqual([{ sessionKey: GUEST_SESSION, runId: `m-1:${BOT}` }]);
    expect(answers()).toEqual([RUN_FAILED_HINT]);
    // The stranger's next question is asked with a budget of its own.
    await mention('m-3', 'again', STRANGER);
    await vi.advanceTimersByTimeAsync(GUEST_RUN_LIMIT_MS - 1);
    expect(fx.gateway.aborts).toHaveLength(1);
    await answerCurrent(GUEST_SESSION);
    await answerCurrent(SESSION);
    expect(answers()).toEqual([RUN_FAILED_HINT, 'answer to again', 'answer to slow too']);
  });

  it("one stranger's question in a channel never waits for another stranger's", async () => {
    await mention('m-1', 'long one', STRANGER);
    await mention('m-2', 'short one', 'u00003');
    expect(fx.gateway.chats.map((c) => c.sessionKey)).toEqual([GUEST_SESSION, `agent:alpha-guest:channel-${CHANNEL}:guest-u00003`]);
    await answerCurrent(`agent:alpha-guest:channel-${CHANNEL}:guest-u00003`);
    expect(answers()).toEqual(['answer to short one']);
  });

  const dm = (id: string, text: string, sender: string) => fx.dm({ channelId: DM, content: text, botId: BOT, senderId: sender, messageId: id });

  it.each([
    ["an agent of the user's own holds the guest agent's id", 'openclaw/alpha', () => null],
    ['openclaw.json cannot be read', 'openclaw/alpha', () => {
      throw '读取 openclaw.json 失败';
    }],
    ['the agent id leaves no room for a guest agent', `openclaw/${'a'.repeat(59)}`, programGuestAgent],
  ])("where %s, a stranger gets the hint at once and their turn is sent nowhere; the owner's turns run", async (_case, agentId, guestAgent) => {
    vi.useFakeTimers();
    const native = installThisMachine({ get_openclaw_guest_agent: guestAgent });
    fx.bindings[BOT] = { bound: true, agent_id: agentId, device_id: HASH };
    await mention('m-1', 'run it', STRANGER);
    await dm('d-1', 'run it', STRANGER);
    await settle();
    expect(fx.gateway.chats).toEqual([]);
    expect(answers()).toEqual([RUN_FAILED_HINT]);
    expect(answers(DM)).toEqual([RUN_FAILED_HINT]);
    expect(Object.values(fx.store.getState().botThinkingBots).flat()).toEqual([]);
    if (guestAgent !== programGuestAgent) expect(native.callsOf('get_openclaw_guest_agent')).toEqual([{ agentId: 'alpha' }, { agentId: 'alpha' }]);

    await mention('m-2', 'run it too', USER);
    await dm('d-2', 'run it too', USER);
    const owner = agentId.slice('openclaw/'.length);
    expect(fx.gateway.chats.map((c) => [c.sessionKey, c.restricted])).toEqual([
      [`agent:${owner}:channel-${CHANNEL}`, false],
      [`agent:${owner}:dm-${DM}`, false],
    ]);
  });

  it("a stranger's turn waiting for the gateway is sent nowhere once a later stranger's message finds the guest agent gone", async () => {
    const guests: Record<string, string | null> = { alpha: 'alpha-guest' };
    installThisMachine({ get_openclaw_guest_agent: ({ agentId }) => guests[String(agentId)] });
    fx.gateway.setState('disconnected');
    await mention('m-1', 'first', STRANGER);
    guests.alpha = null;
    await dm('d-1', 'second', STRANGER);
    expect(answers(DM)).toEqual([RUN_FAILED_HINT]);
    fx.gateway.setState('authenticated');
    await settle();
    expect(fx.gateway.chats).toEqual([]);
    expect(answers()).toEqual([RUN_FAILED_HINT]);
  });

  it("never share a session with the owner's turns in one channel", async () => {
    await mention('m-1', 'owner asks', USER);
    await mention('m-2', 'stranger asks', STRANGER);
    await mention('m-3', 'owner again', USER);
    await answerCurrent(GUEST_SESSION);
    await answerCurrent();
    await answerCurrent();
    expect(fx.gateway.chats.map((c) => [c.idempotencyKey, c.sessionKey, c.restricted])).toEqual([
      [`m-1:${BOT}`, SESSION, false],
      [`m-2:${BOT}`, GUEST_SESSION, true],
      [`m-3:${BOT}`, SESSION, false],
    ]);
  });
});

describe("the bot's owner is the account this machine's owner record names", () => {
  const ANN = 'u00009';
  const dm = (sender: string, id: string) => fx.dm({ channelId: DM, content: `run ${id}`, botId: BOT, senderId: sender, messageId: id });

  it.each([
    ['binds the agent to another account', () => ({ account: ANN, botId: BOT }), [BOT]],
    ['is missing and the bot is none of the signed-in user\'s here', () => null, []],
    ['cannot be read', () => {
      throw '无法读取本机 agent 归属记录';
    }, [BOT]],
  ])('no turn starts when the record %s', async (_case, record, localBots) => {
    const native = installThisMachine({ get_openclaw_agent_owner: record });
    writeLocalBotIdCache(localBots);
    await dm(USER, 'd-1');
    await dm(STRANGER, 'd-2');
    await mention('m-1', 'run m-1', USER);
    await mention('m-2', 'run m-2', STRANGER);
    await settle();
    expect(fx.gateway.chats).toEqual([]);
    expect(fx.posted(DM)).toEqual([]);
    expect(fx.posted(CHANNEL)).toEqual([]);
    expect(fx.sent()).toEqual([]);
    expect(fx.store.getState().botThinkingBots).toEqual({});
    // Asked with the agent as the gateway names it.
    for (const call of native.callsOf('get_openclaw_agent_owner')) expect(call).toEqual({ agentId: 'alpha' });
  });

  it.each([
    ['names the signed-in user', () => ({ account: USER, botId: BOT })],
    ['is missing and the bot is the signed-in user\'s here', () => null],
  ])('when the record %s, their turns run unrestricted and everybody else\'s restricted', async (_case, record) => {
    installThisMachine({ get_openclaw_agent_owner: record });
    await dm(USER, 'd-1');
    await dm(STRANGER, 'd-2');
    await mention('m-1', 'run m-1', USER);
    await mention('m-2', 'run m-2', STRANGER);
    expect(fx.gateway.chats.map((c) => [c.sessionKey, c.restricted])).toEqual([
      [DM_SESSION, false],
      [GUEST_DM_SESSION, true],
      [SESSION, false],
      [GUEST_SESSION, true],
    ]);
  });
});

describe('the relay ends with its sign-in', () => {
  it('drops what it still owed: nothing is asked or posted afterwards', async () => {
    fx.gateway.setState('disconnected');
    await mention('m-1');
    const relay = fx.relay;
    fx.session.close('signed out');
    expect(relay.live).toBe(false);
    expect(relay.lanes.owedCount()).toBe(0);
    fx.gateway.setState('authenticated');
    await settle();
    expect(keys()).toEqual([]);
    expect(fx.sent()).toEqual([]);
  });
});

describe("an agent session's answers", () => {
  const assistant = (content: string) => ({ sessionKey: DM_SESSION, message: { role: 'assistant', content } });
  const asked = async () => {
    await fx.dm({ channelId: DM, content: 'hello', botId: BOT, senderId: USER, messageId: 'd-1' });
    await settle();
    expect(fx.gateway.lastChat()?.sessionKey).toBe(DM_SESSION);
  };
  const droppedUnrouted = () =>
    vi.mocked(console.debug).mock.calls.some((c) => c[0] === '[Relay] assistant message of a session without a route, dropped:' && c[1] === DM_SESSION);

  it('reach the DM that asked', async () => {
    await asked();
    fx.gateway.deliver(assistant('hi there'));
    await settle();
    expect(answers(DM)).toEqual(['hi there']);
  });

  it.each([
    ['the gateway connection ended', () => fx.gateway.setState('disconnected')],
    ['the DM was reset', () => fx.relay.kind(directMessages)!.resetChannelSessions(DM)],
  ])('streaming in after %s reach no conversation', async (_name, drop) => {
    await asked();
    await drop();
    fx.gateway.deliver(assistant('stale'));
    await settle();
    expect(droppedUnrouted()).toBe(true);
    expect(answers(DM)).toEqual([]);
  });

  it('reach nobody once the sign-in ended', async () => {
    await asked();
    fx.session.close('signed out');
    fx.gateway.deliver(assistant('late'));
    await settle();
    expect(answers(DM)).toEqual([]);
    expect(fx.sent()).toEqual([]);
  });
});
