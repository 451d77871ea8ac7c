// The handlers over the real gateway bridge: native commands and events come from a stand-in of
// the native gateway host, so the requests the gateway receives and the frames it sends are the
// ones of the real road.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { LocalGatewayClient } from '../gateway';
import { HASH, installThisMachine, makeRelay } from '../testing/handlerFixture';
import { removeNativeStandIn, type NativeStandIn } from '../testing/nativeStandIn';
import { settle } from '../testing/settle';

const BOT = '500000001';
const CHANNEL = 'c-road';
const DM = '50000000199u00001';

let standIn: NativeStandIn;
const listeners = new Map<number, { event: string; handler: number }>();

function emit(event: string, payload: unknown): void {
  for (const [id, entry] of listeners) {
    if (entry.event === event) window.__PELMAR_IPC__!.dispatch({ event, id, handler: entry.handler, payload });
  }
}

const gatewayFrame = (event: string, payload: unknown) => emit('gateway:event', { type: 'event', event, payload });
const rpc = () => standIn.callsOf('gateway_rpc') as { method: string; params: Record<string, unknown> }[];

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  listeners.clear();
  // Each test's gateway bridge registers its own listeners.
  delete window.__PELMAR_IPC__;
  let nextListener = 1;
  let nextRpc = 1;
  standIn = installThisMachine({
    'plugin:event|listen': ({ event, handler }) => {
      const id = nextListener++;
      listeners.set(id, { event: event as string, handler: handler as number });
      return id;
    },
    'plugin:event|unlisten': ({ eventId }) => {
      listeners.delete(eventId as number);
    },
    get_gateway_token_secret: () => null,
    connect_gateway: () => {
      emit('gateway:connected', { scopes: ['operator.read', 'operator.write', 'operator.admin'] });
      return 'connected';
    },
    // The gateway answers every request; the answer may come before the acknowledgement.
    gateway_rpc: () => {
      const id = `req-${nextRpc++}`;
      emit('gateway:event', { type: 'res', id, ok: true, payload: {} });
      return { sent: true, id };
    },
  });
});

afterEach(() => {
  removeNativeStandIn();
  vi.restoreAllMocks();
});

async function start() {
  const fx = makeRelay([BOT], new LocalGatewayClient());
  fx.api.getBotAgentBinding.mockImplementation(async () => ({ bound: true, agent_id: 'openclaw/road', device_id: HASH }));
  fx.bots.push({ bot_id: BOT, name: 'Roadie' });
  fx.dmMembers[DM] = [{ user_id: BOT, member_type: 'bot' }];
  await fx.gateway.connect();
  return fx;
}

it('carries a channel mention to the agent and its streamed answer back into the channel', async () => {
  const { mention, store, sent } = await start();
  await mention({ messageId: 'm-1', channelId: CHANNEL, content: '@Roadie status?', botIds: [BOT], senderId: 'u00001', mentionedIds: [BOT] });

  await vi.waitFor(() => expect(rpc().map((r) => r.method)).toEqual(['sessions.messages.subscribe', 'chat.send']));
  expect(rpc()[0].params).toEqual({ key: 'agent:road:channel-c-road' });
  expect(rpc()[1].params).toMatchObject({ sessionKey: 'agent:road:channel-c-road', idempotencyKey: `m-1:${BOT}` });

  gatewayFrame('session.message', { sessionKey: 'agent:road:channel-c-road', message: { role: 'user', content: 'echo of the question' } });
  gatewayFrame('session.message', { sessionKey: 'agent:road:channel-c-road', message: { role: 'assistant', content: [{ type: 'text', text: 'All green.' }] } });
  await settle();

  expect(store.getState().serverMessages[CHANNEL]?.map((m) => [m.senderId, m.content])).toEqual([[BOT, 'All green.']]);
  expect(sent()).toEqual([expect.objectContaining({ type: 'sync_message', channel_id: CHANNEL, sender_id: BOT, content: 'All green.' })]);
});

it('shows an agent question in the DM and sends the next DM back as its answer', async () => {
  const { dm, store } = await start();
  await dm({ channelId: DM, content: 'plan a trip', botId: BOT, senderId: 'u00001' });
  const session = `agent:road:dm-${DM}`;
  await vi.waitFor(() => expect(rpc().at(-1)).toMatchObject({ method: 'chat.send', params: { sessionKey: session, message: 'plan a trip' } }));
  // The agent asks during the run the gateway took in.
  await vi.waitFor(() => expect(store.getState().botSessionMap[BOT]).toBe(session));

  gatewayFrame('question.requested', { id: 'rec-9', sessionKey: session, agentId: 'road', questions: [{ questionId: 'q', question: 'Where to?' }] });
  await settle();
  expect(store.getState().serverMessages[DM]?.map((m) => m.content)).toEqual(['❓ Where to?']);

  await dm({ channelId: DM, content: 'Hangzhou, by train', botId: BOT, senderId: 'u00001' });
  expect(rpc().at(-1)).toMatchObject({
    method: 'question.resolve',
    params: { id: 'rec-9', answers: { answers: { q: ['Hangzhou, by train'] } }, resolvedBy: 'plain-text', resolutionId: expect.stringMatching(/^[0-9a-f]{32}$/) },
  });
});
