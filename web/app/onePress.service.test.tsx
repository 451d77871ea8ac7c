// Every control that starts a request to the chat service, against its stand-in over real HTTP:
// two quick presses (two clicks, or Enter in the form's field and then a click) make one request.
// The first request is held by the service until both presses are in, so the second press comes
// while the control waits for its answer.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { DEMO_ACCOUNTS, startChatService, type ChatService } from '../../tools/stand-ins/chat-service.mjs';

const WAIT = { timeout: 20_000 };

let service: ChatService;
let store: typeof import('../core/store');
let api: typeof import('../core/api');
let kit: typeof import('../chat/ui');
let SidebarView: typeof import('../chat/Sidebar').Sidebar;
let dialogs: {
  AddChannelMembersDialog: typeof import('../chat/dialogs/AddMembersDialog').AddChannelMembersDialog;
  AddFriendDialog: typeof import('../chat/dialogs/AddFriendDialog').AddFriendDialog;
  CreateGroupDialog: typeof import('../chat/dialogs/CreateGroupDialog').CreateGroupDialog;
  ChatExportDialog: typeof import('../chat/dialogs/ChatExportDialog').ChatExportDialog;
};

const { alice, bob, carol } = DEMO_ACCOUNTS;

beforeAll(async () => {
  service = await startChatService();
  vi.resetModules();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: service.url }));
  store = await import('../core/store');
  api = await import('../core/api');
  kit = await import('../chat/ui');
  ({ Sidebar: SidebarView } = await import('../chat/Sidebar'));
  dialogs = {
    ...(await import('../chat/dialogs/AddMembersDialog')),
    ...(await import('../chat/dialogs/AddFriendDialog')),
    ...(await import('../chat/dialogs/CreateGroupDialog')),
    ...(await import('../chat/dialogs/ChatExportDialog')),
  };
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  service.release();
  service.clearFaults();
});

afterAll(async () => {
  await service?.close();
  localStorage.clear();
  vi.restoreAllMocks();
});

// Signs alice in over the service and fills the store as the login screen does.
async function signIn(): Promise<void> {
  const answer = await api.apiClient.login({ account: alice.username, password: alice.password });
  if (!('token' in answer)) throw new Error('unexpected device check');
  api.apiClient.setToken(answer.token);
  const communities = await api.apiClient.getCommunitiesWithPermission(alice.id);
  const servers = await Promise.all(
    communities.map(async (c) => ({
      id: c.id,
      name: c.name,
      icon: c.avatar ?? '',
      owner_id: c.owner_id,
      role: c.role,
      permission_level: Number(c.permission_level),
      channels: (await api.apiClient.getChannels(c.id)) as import('../core/store').ChannelEntry[],
    })),
  );
  const demo = servers.find((s) => s.name === '演示社区')!;
  store.useAppStore.setState(store.initialAppData());
  act(() => store.useAppStore.getState().setServerAuth(answer.token, answer.user));
  store.useAppStore.setState({ servers, currentServerId: demo.id });
}

const demo = () => store.useAppStore.getState().servers.find((s) => s.name === '演示社区')!;
const channelNamed = (name: string) => {
  for (const entry of demo().channels) {
    if (entry.name === name) return entry;
    const inside = entry.channels?.find((c) => c.name === name);
    if (inside) return inside;
  }
  throw new Error(`no channel ${name}`);
};

function mount(view: ReactElement) {
  return render(
    <>
      {view}
      <kit.ToastHost />
    </>,
  );
}

const dialog = () => screen.getByRole('dialog');
const menuEntry = (text: string) => within(screen.getByTestId('context-menu')).getByText(text).closest('button') as HTMLButtonElement;
const buttonIn = (scope: HTMLElement, text: string) =>
  within(scope).getAllByRole('button').find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

// A sidebar with the demo community open; `menu` opens the menu the control lives in, and its
// entry `item` is chosen.
async function sidebar(menu?: () => void, item?: string): Promise<void> {
  await signIn();
  mount(<SidebarView />);
  await waitFor(() => expect(screen.getByTestId(`community-${demo().id}`)).toBeTruthy(), WAIT);
  if (!menu || !item) return;
  menu();
  fireEvent.click(menuEntry(item));
}
const onChannel = (name: string) => () =>
  fireEvent.contextMenu(screen.getByTestId(`channel-row-${channelNamed(name).id}`), { clientX: 10, clientY: 10 });
const onCommunity = (id?: string) => () => fireEvent.contextMenu(screen.getByTestId(`community-${id ?? demo().id}`), { clientX: 10, clientY: 10 });

// A community of alice's own, made for a row that removes it.
async function ownCommunity(name: string): Promise<string> {
  const answer = (await api.apiClient.createCommunity(name, undefined, alice.id)) as { id?: string; data?: { id?: string } };
  return String(answer.id ?? answer.data?.id);
}

interface Armed {
  // The control to press twice.
  control: HTMLElement;
  // The request it starts.
  path: string;
  method: string;
  // A field whose Enter starts the same work: the first press is then Enter there.
  enterIn?: HTMLElement;
}

interface Row {
  name: string;
  arm: () => Promise<Armed>;
}

const typeInto = (field: HTMLElement, value: string) => fireEvent.change(field, { target: { value } });

const ROWS: Row[] = [
  {
    name: '创建 in 创建频道',
    arm: async () => {
      await sidebar(onChannel('综合'), '添加频道');
      const field = within(dialog()).getByPlaceholderText('输入频道名称');
      typeInto(field, '新频道');
      await waitFor(() => expect(within(dialog()).getByRole('combobox')).toBeTruthy(), WAIT);
      fireEvent.change(within(dialog()).getByRole('combobox'), { target: { value: channelNamed('项目').id } });
      return { control: buttonIn(dialog(), '创建'), path: '/api/channels', method: 'POST', enterIn: field };
    },
  },
  {
    name: '创建 in 创建分类',
    arm: async () => {
      await sidebar(onCommunity(), '添加分类');
      const field = within(dialog()).getByPlaceholderText('输入分类名称');
      typeInto(field, '新分类');
      return { control: buttonIn(dialog(), '创建'), path: '/api/categories', method: 'POST', enterIn: field };
    },
  },
  {
    name: '确认 in 重命名',
    arm: async () => {
      const channel = await api.apiClient.createChannel(demo().id, '改名前', 'group');
      await sidebar(onChannel('改名前'), '重命名');
      const field = within(dialog()).getByPlaceholderText('输入新名称');
      typeInto(field, '改名后');
      return { control: buttonIn(dialog(), '确认'), path: `/api/channels/${channel.id}`, method: 'PUT', enterIn: field };
    },
  },
  {
    name: '确定 in 关联分类',
    arm: async () => {
      await sidebar(onChannel('综合'), '关联分类');
      await waitFor(() => expect(within(dialog()).getByRole('combobox')).toBeTruthy(), WAIT);
      fireEvent.change(within(dialog()).getByRole('combobox'), { target: { value: channelNamed('项目').id } });
      return { control: buttonIn(dialog(), '确定'), path: `/api/channels/${channelNamed('综合').id}`, method: 'PUT' };
    },
  },
  {
    name: '删除 in the channel confirmation',
    arm: async () => {
      const channel = await api.apiClient.createChannel(demo().id, '待删', 'group');
      await sidebar();
      await waitFor(() => expect(screen.getByTestId(`channel-row-${channel.id}`)).toBeTruthy(), WAIT);
      onChannel('待删')();
      fireEvent.click(menuEntry('删除'));
      return { control: buttonIn(dialog(), '删除'), path: `/api/channels/${channel.id}`, method: 'DELETE' };
    },
  },
  {
    name: '解散 in the community confirmation',
    arm: async () => {
      const id = await ownCommunity('待解散');
      await sidebar();
      await waitFor(() => expect(screen.getByTestId(`community-${id}`)).toBeTruthy(), WAIT);
      onCommunity(id)();
      fireEvent.click(menuEntry('解散社团'));
      return { control: buttonIn(dialog(), '解散'), path: `/api/communities/${id}`, method: 'DELETE' };
    },
  },
  {
    name: '创建 in 创建或者加入',
    arm: async () => {
      await signIn();
      mount(<SidebarView />);
      fireEvent.click(screen.getByTitle('社区·团队'));
      fireEvent.click(screen.getByText('创建社区或团队'));
      typeInto(screen.getByPlaceholderText('输入新团队/社区名称'), '新团队');
      return { control: buttonIn(dialog(), '创建'), path: '/api/communities', method: 'POST' };
    },
  },
  {
    name: '确定 in 添加成员',
    arm: async () => {
      // A friend who is in no channel yet.
      const friend = service.addUser({ username: 'erin' });
      service.store.friendships.set(`f-${friend.id}`, { id: `f-${friend.id}`, a: alice.id, b: friend.id });
      await signIn();
      const general = channelNamed('开发');
      const { AddChannelMembersDialog } = dialogs;
      mount(<AddChannelMembersDialog isOpen onClose={() => {}} channelId={general.id} channelName="开发" />);
      const row = await waitFor(() => screen.getAllByTestId('pick-row').find((r) => r.textContent?.includes(friend.username))!, WAIT);
      fireEvent.click(row);
      return { control: buttonIn(dialog(), '确定'), path: `/api/channels/${general.id}/members`, method: 'POST' };
    },
  },
  {
    name: '搜索 in 添加好友',
    arm: async () => {
      await signIn();
      mount(<dialogs.AddFriendDialog isOpen onClose={() => {}} />);
      const field = screen.getByPlaceholderText('输入用户名或ID搜索');
      typeInto(field, carol.username);
      return { control: buttonIn(dialog(), '搜索'), path: '/api/users/search', method: 'GET', enterIn: field };
    },
  },
  {
    name: '添加 in 添加好友',
    arm: async () => {
      await signIn();
      mount(<dialogs.AddFriendDialog isOpen onClose={() => {}} />);
      typeInto(screen.getByPlaceholderText('输入用户名或ID搜索'), carol.username);
      fireEvent.click(buttonIn(dialog(), '搜索'));
      await waitFor(() => expect(screen.getByTestId('friend-result')).toBeTruthy(), WAIT);
      return { control: buttonIn(screen.getByTestId('friend-result'), '添加'), path: '/api/friend-requests', method: 'POST' };
    },
  },
  {
    name: '取消 of a sent friend request',
    arm: async () => {
      const stranger = service.addUser({ username: 'dave' });
      await signIn();
      mount(<dialogs.AddFriendDialog isOpen onClose={() => {}} />);
      typeInto(screen.getByPlaceholderText('输入用户名或ID搜索'), stranger.username);
      fireEvent.click(buttonIn(dialog(), '搜索'));
      await waitFor(() => expect(screen.getByTestId('friend-result')).toBeTruthy(), WAIT);
      fireEvent.click(buttonIn(screen.getByTestId('friend-result'), '添加'));
      const sent = await waitFor(() => screen.getByTestId('sent-request'), WAIT);
      const requests = service.store.friendRequests as Map<string, { id: string; from: string; to: string }>;
      const made = [...requests.values()].find((r) => r.from === alice.id && r.to === stranger.id)!;
      return { control: buttonIn(sent, '取消'), path: `/api/friend-requests/${made.id}`, method: 'DELETE' };
    },
  },
  {
    name: '创建 in 发起群聊',
    arm: async () => {
      await signIn();
      mount(<dialogs.CreateGroupDialog isOpen onClose={() => {}} />);
      const friend = await waitFor(() => screen.getByTestId(`friend-${bob.id}`), WAIT);
      fireEvent.click(friend);
      return { control: buttonIn(dialog(), '创建'), path: '/api/dm', method: 'POST' };
    },
  },
  {
    name: '确认导出 in 导出聊天记录',
    arm: async () => {
      await signIn();
      const general = channelNamed('综合');
      mount(<dialogs.ChatExportDialog channelId={general.id} channelName="综合" onClose={() => {}} />);
      return { control: buttonIn(dialog(), '确认导出'), path: `/api/channels/${general.id}/export`, method: 'GET' };
    },
  },
];

describe('one press, one request', () => {
  it.each(ROWS)('$name', async (row) => {
    const armed = await row.arm();
    const { control, path, method } = armed;
    service.clearLog();
    service.delayNext(path, { method });
    if (armed.enterIn) fireEvent.keyDown(armed.enterIn, { key: 'Enter' });
    else fireEvent.click(control);
    fireEvent.click(control);
    await waitFor(() => expect(service.held(path)).toBe(1), WAIT);
    fireEvent.click(control);
    service.release(path);
    await waitFor(() => expect(!control.isConnected || control.getAttribute('aria-busy') !== 'true').toBe(true), WAIT);
    expect(service.requestsTo(path, method)).toHaveLength(1);
  });
});
