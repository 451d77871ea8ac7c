// The message column and member list against the chat service stand-in over real HTTP.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { DEMO_ACCOUNTS, startChatService, type ChatService } from '../../tools/stand-ins/chat-service.mjs';

let service: ChatService;
let ui: {
  MessageList: typeof import('./MessageList').MessageList;
  MessageInput: typeof import('./MessageInput').MessageInput;
  MemberList: typeof import('./MemberList').MemberList;
};
let store: typeof import('../core/store').useAppStore;
let handoff: typeof import('./services').agentHandoff;
const { alice } = DEMO_ACCOUNTS;

beforeAll(async () => {
  service = await startChatService();
  vi.resetModules();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: service.url }));
  const [list, input, members, core, services, client] = await Promise.all([
    import('./MessageList'),
    import('./MessageInput'),
    import('./MemberList'),
    import('../core/store'),
    import('./services'),
    import('../core/api/client'),
  ]);
  const session = await import('../core/session');
  ui = { MessageList: list.MessageList, MessageInput: input.MessageInput, MemberList: members.MemberList };
  store = core.useAppStore;
  handoff = services.agentHandoff;
  client.apiClient.setToken(service.signIn(alice.id));
  const [community] = await client.apiClient.getCommunitiesWithPermission(alice.id);
  const lobby = (await client.apiClient.getChannels(community.id)).find((c) => c.name === '综合')!;
  session.signIn(client.apiClient.token ?? '', { id: alice.id, username: alice.username });
  store.setState({
    ...core.initialAppData(),
    serverUser: { id: alice.id, username: alice.username },
    servers: [{ id: community.id, name: community.name, icon: '', owner_id: alice.id, role: 'owner', channels: [] }],
    currentServerId: community.id,
    currentChannelId: lobby.id,
  });
});

afterAll(async () => {
  cleanup();
  await service.close();
  localStorage.clear();
});

describe('workspace against the chat service', () => {
  it('shows history and members, and sends a mention that the service stores and the agents receive', { timeout: 30_000 }, async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const group = vi.spyOn(handoff, 'handleGroupMention').mockResolvedValue(undefined);
    const { MessageList, MessageInput, MemberList } = ui;
    render(
      <>
        <MessageList />
        <MessageInput />
        <MemberList />
      </>,
    );
    await screen.findByText('欢迎来到演示社区！', {}, { timeout: 10_000 });
    const members = screen.getByTestId('member-list');
    await within(members).findByText('小助手', {}, { timeout: 10_000 });
    expect(within(members).getByText('bob')).toBeTruthy();

    const helper = store.getState().members.find((m) => m.name === '小助手')!;
    fireEvent.click(within(members).getByText('小助手'));
    const editor = screen.getByTestId('composer-editor');
    editor.append(document.createTextNode('你好'));
    fireEvent.input(editor);
    fireEvent.keyDown(editor, { key: 'Enter' });

    const channelId = store.getState().currentChannelId!;
    await waitFor(() => expect(group).toHaveBeenCalled(), { timeout: 10_000 });
    const [sent] = service.requestsTo(`/api/channels/${channelId}/messages`, 'POST');
    expect(sent.body).toMatchObject({
      content: '@小助手 你好',
      sender_id: alice.id,
      mentioned_ids: [helper.id],
      mentions: [{ user_id: helper.id, name: '小助手', offset: 0, length: 4 }],
    });
    const stored = store.getState().serverMessages[channelId].find((m) => m.content === '@小助手 你好')!;
    expect(stored.status).toBe('confirmed');
    expect(group.mock.calls[0][0]).toMatchObject({ messageId: stored.id, channelId, content: '@小助手 你好', botIds: [helper.id], senderId: alice.id });
    expect(screen.getAllByText('@小助手', { selector: '.mention-chip' }).length).toBeGreaterThan(0);
  });
});
