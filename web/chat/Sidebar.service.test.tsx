// The sidebar against the chat service stand-in over real HTTP: the sign-in load, creating a
// community and saving the rail order.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { DEMO_ACCOUNTS, startChatService, type ChatService } from '../../tools/stand-ins/chat-service.mjs';

// Answers over HTTP take a while on a loaded machine.
const WAIT = { timeout: 10_000 };

let service: ChatService;
let store: typeof import('../core/store');
let session: typeof import('../core/session');
let api: typeof import('../core/api');
let SidebarComponent: typeof import('./Sidebar').Sidebar;

beforeAll(async () => {
  service = await startChatService();
  vi.resetModules();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: service.url }));
  store = await import('../core/store');
  session = await import('../core/session');
  api = await import('../core/api');
  ({ Sidebar: SidebarComponent } = await import('./Sidebar'));
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterAll(async () => {
  cleanup();
  await service.close();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('sidebar against the chat service', () => {
  it('loads the conversations and their history at sign-in, creates a community and saves the order', async () => {
    const { alice } = DEMO_ACCOUNTS;
    const answer = await api.apiClient.login({ account: alice.username, password: alice.password });
    if (!('token' in answer)) throw new Error('unexpected device check');
    api.apiClient.setToken(answer.token);
    const communities = await api.apiClient.getCommunitiesWithPermission(alice.id);
    const useAppStore = store.useAppStore;
    useAppStore.setState({
      ...store.initialAppData(),
      servers: communities.map((c) => ({ id: c.id, name: c.name, icon: c.avatar ?? '', owner_id: c.owner_id, role: c.role, permission_level: Number(c.permission_level), channels: [] })),
      currentServerId: communities[0].id,
    });
    act(() => void session.signIn(answer.token, answer.user));

    render(<SidebarComponent />);
    await waitFor(() => expect(Object.keys(useAppStore.getState().serverMessages)).not.toHaveLength(0), WAIT);
    const [conversation] = useAppStore.getState().dmChannels;
    expect(conversation.friendName).toBe('bob');
    const history = useAppStore.getState().serverMessages[conversation.id];
    expect(history.map((m) => [m.content, m.senderName])).toEqual([['你好，alice', expect.any(String)]]);

    fireEvent.click(screen.getByTitle('社区·团队'));
    fireEvent.click(screen.getByText('创建社区或团队'));
    fireEvent.change(screen.getByPlaceholderText('输入新团队/社区名称'), { target: { value: '新团队' } });
    fireEvent.click(screen.getByText('创建'));
    await waitFor(() => expect(useAppStore.getState().servers.map((s) => s.name)).toContain('新团队'), WAIT);
    const created = service.requestsTo('/api/communities').find((r) => r.method === 'POST');
    expect(created?.body).toMatchObject({ name: '新团队', owner_id: alice.id });
    expect(created?.body.avatar).toMatch(/^\/avatars\/team_avatars\/0[1-8](0[1-9]|10)\.jpg$/);
    const demo = useAppStore.getState().servers.find((s) => s.name === '演示社区')!;
    expect(demo.channels.map((c) => c.type)).toContain('category');

    // drag the last community onto the first
    const ids = useAppStore.getState().servers.map((s) => s.id);
    const dt = { effectAllowed: '', dropEffect: '', setData: () => {} };
    fireEvent.dragStart(screen.getByTestId(`community-${ids.at(-1)}`), { dataTransfer: dt });
    fireEvent.dragOver(screen.getByTestId(`community-${ids[0]}`), { dataTransfer: dt });
    fireEvent.drop(screen.getByTestId(`community-${ids[0]}`), { dataTransfer: dt });
    const expected = [ids.at(-1)!, ...ids.slice(0, -1)];
    await waitFor(() => expect(service.requestsTo('/api/communities/reorder')).toHaveLength(1), WAIT);
    expect(service.requestsTo('/api/communities/reorder')[0].body).toEqual({
      items: expected.map((id, i) => ({ id, sort_order: i })),
    });
    const reloaded = await api.apiClient.getCommunitiesWithPermission(alice.id);
    expect(reloaded.map((c) => c.id)).toEqual(expected);
  });
});
