import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../testing/fakeWebSocket';
import { MACHINE_HASH, startHarness, stopHarness } from '../testing/syncHarness';
import { settle } from '../testing/settle';

vi.mock('../handlers', () => ({
  handleDmMessage: vi.fn(async () => {}),
  handleGroupMention: vi.fn(async () => {}),
  handleMpMessage: vi.fn(async () => {}),
  stripContinueMarker: (text: string) => ({ cleanContent: text, hasContinue: false }),
  currentRelay: () => null,
  errorText: String,
}));

let hook: typeof import('./useServerSync');
let session: typeof import('../session');

beforeEach(async () => {
  startHarness();
  (await import('../testing/chatService')).stubApi();
  hook = await import('./useServerSync');
  session = await import('../session');
});

afterEach(async () => {
  cleanup();
  await stopHarness();
});

function signIn(id: string) {
  act(() => session.signIn('token', { id, username: id }));
}

describe('useServerSync', () => {
  it('opens and registers the socket when a user signs in, and mirrors its open state', async () => {
    const { result } = renderHook(() => hook.useServerSync());
    await settle();
    expect(FakeWebSocket.instances).toHaveLength(0);
    expect(result.current.isConnected).toBe(false);

    signIn('u00001');
    await settle();
    const socket = FakeWebSocket.latest();
    act(() => socket.open());
    expect(result.current.isConnected).toBe(true);
    expect(socket.frames()[0]).toEqual({ type: 'register', user_id: 'u00001', machine_hash: MACHINE_HASH });

    act(() => socket.serverClose());
    expect(result.current.isConnected).toBe(false);
  });

  it('signing out closes the socket; the next user to sign in gets a socket registered for them', async () => {
    const { result } = renderHook(() => hook.useServerSync());
    signIn('u00001');
    await settle();
    const first = FakeWebSocket.latest();
    act(() => first.open());
    act(() => session.signOut());
    expect(first.closedByClient).toBe(true);
    expect(result.current.isConnected).toBe(false);
    signIn('u00002');
    await settle();
    expect(FakeWebSocket.instances).toHaveLength(2);
    act(() => FakeWebSocket.latest().open());
    expect(FakeWebSocket.latest().frames()[0]).toEqual({ type: 'register', user_id: 'u00002', machine_hash: MACHINE_HASH });
    expect(first.frames().filter((f) => f.type === 'register')).toEqual([{ type: 'register', user_id: 'u00001', machine_hash: MACHINE_HASH }]);
  });

  it('a user signing in straight after another (no sign-out) replaces the socket too', async () => {
    renderHook(() => hook.useServerSync());
    signIn('u00001');
    await settle();
    const first = FakeWebSocket.latest();
    act(() => first.open());
    signIn('u00002');
    await settle();
    expect(first.closedByClient).toBe(true);
    act(() => FakeWebSocket.latest().open());
    expect(FakeWebSocket.latest().frames()[0]).toEqual({ type: 'register', user_id: 'u00002', machine_hash: MACHINE_HASH });
  });

  it('register sends the registration again; connect and register do nothing while signed out', async () => {
    const { result } = renderHook(() => hook.useServerSync());
    await act(() => result.current.connect());
    await act(() => result.current.register());
    expect(FakeWebSocket.instances).toHaveLength(0);

    signIn('u00001');
    await settle();
    act(() => FakeWebSocket.latest().open());
    await act(() => result.current.register());
    expect(FakeWebSocket.latest().frames().map((f) => f.type)).toEqual(['register', 'register']);
  });

  it.each<[string, import('./useServerSync').SyncMessageInput, Record<string, unknown>]>([
    [
      'a bot reply with its own id',
      { messageId: 'r-1', channelId: 'c95', botId: '100000001', senderType: 'bot' as const, content: 'done' },
      { message_id: 'r-1', sender_type: 'bot', sender_name: 'Bot' },
    ],
    [
      'a named bot reply',
      { channelId: 'c95', botId: '100000001', senderType: 'bot' as const, senderName: 'Helper', content: 'done' },
      { sender_type: 'bot', sender_name: 'Helper' },
    ],
    ['a user message', { channelId: 'c95', botId: '100000001', content: 'hi' }, { sender_type: 'user', sender_name: '默屿' }],
  ])('syncMessage sends %s as "sync_message"', async (_case, input, expected) => {
    signIn('u00001');
    renderHook(() => hook.useServerSync());
    await settle();
    act(() => FakeWebSocket.latest().open());
    const id = hook.syncMessage(input);
    const frame = FakeWebSocket.latest().frames().at(-1)!;
    expect(frame).toEqual({
      type: 'sync_message',
      message_id: id,
      channel_id: 'c95',
      bot_id: '100000001',
      sender_id: 'u00001',
      content: input.content,
      timestamp: Date.now(),
      ...expected,
    });
    if (!input.messageId) expect(id).toMatch(new RegExp(`^msg_${Date.now()}_[0-9a-z]{1,9}$`));
  });
});
