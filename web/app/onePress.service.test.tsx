// Every control that starts a request to the chat service, against its stand-in over real HTTP:
// two quick presses (two clicks, or Enter in the form's field and then a click) make one request.
// The first request is held by the service until both presses are in, so the second press comes
// while the control waits for its answer.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { DEMO_ACCOUNTS, startChatService, type ChatService } from '../../tools/stand-ins/chat-service.mjs';
import { installNativeStandIn, removeNativeStandIn } from '../core/testing/nativeStandIn';

const WAIT = { timeout: 20_000 };

let service: ChatService;
let store: typeof import('../core/store');
let session: typeof import('../core/session');
let api: typeof import('../core/api');
let kit: typeof import('../chat/ui');
let SidebarView: typeof import('../chat/Sidebar').Sidebar;
let dialogs: {
  AddChannelMembersDialog: typeof import('../chat/dialogs/AddMembersDialog').AddChannelMembersDialog;
  AddFriendDialog: typeof import('../chat/dialogs/AddFriendDialog').AddFriendDialog;
  CreateGroupDialog: typeof import('../chat/dialogs/CreateGroupDialog').CreateGroupDialog;
  ChatExportDialog: typeof import('../chat/dialogs/ChatExportDialog').ChatExportDialog;
  CommunitySettingsDialog: typeof import('../chat/community/CommunitySettingsDialog').CommunitySettingsDialog;
  ChannelSettingsDialog: typeof import('../chat/community/ChannelSettingsDialog').ChannelSettingsDialog;
  MemberActionsMenu: typeof import('../chat/MemberActionsMenu').MemberActionsMenu;
};
let bots: {
  CreateBotDialog: typeof import('../settings/bots/CreateBotDialog').CreateBotDialog;
  BindDialog: typeof import('../settings/bots/BindDialog').BindDialog;
  BotDetailDialog: typeof import('../settings/bots/BotDetailDialog').BotDetailDialog;
  BotsSection: typeof import('../settings/bots/BotsSection').BotsSection;
  openBotConversation: typeof import('../settings/bots/botActions').openBotConversation;
};
// The agents the native side lists.
let localAgents: { id: string; name: string }[] = [];
let sections: {
  AccountSection: typeof import('../settings/sections/AccountSection').AccountSection;
  FriendsSection: typeof import('../settings/sections/FriendsSection').FriendsSection;
  ProfileSection: typeof import('../settings/sections/ProfileSection').ProfileSection;
};
let screens: {
  LoginScreen: typeof import('../settings/LoginScreen').LoginScreen;
  Registration: typeof import('../settings/Registration').Registration;
};

const { alice, bob, carol } = DEMO_ACCOUNTS;

beforeAll(async () => {
  service = await startChatService();
  vi.resetModules();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: service.url }));
  store = await import('../core/store');
  session = await import('../core/session');
  api = await import('../core/api');
  kit = await import('../chat/ui');
  ({ Sidebar: SidebarView } = await import('../chat/Sidebar'));
  dialogs = {
    ...(await import('../chat/dialogs/AddMembersDialog')),
    ...(await import('../chat/dialogs/AddFriendDialog')),
    ...(await import('../chat/dialogs/CreateGroupDialog')),
    ...(await import('../chat/dialogs/ChatExportDialog')),
    ...(await import('../chat/community/CommunitySettingsDialog')),
    ...(await import('../chat/community/ChannelSettingsDialog')),
    ...(await import('../chat/MemberActionsMenu')),
  };
  bots = {
    ...(await import('../settings/bots/CreateBotDialog')),
    ...(await import('../settings/bots/BindDialog')),
    ...(await import('../settings/bots/BotDetailDialog')),
    ...(await import('../settings/bots/BotsSection')),
    ...(await import('../settings/bots/botActions')),
  };
  installNativeStandIn({
    list_agents: () => localAgents,
    read_openclaw_agent_file: () => '- **Name:** 侦察兵',
    register_openclaw_agent: () => null,
    claim_openclaw_agent: () => null,
    delete_openclaw_agent: () => null,
  });
  sections = {
    ...(await import('../settings/sections/AccountSection')),
    ...(await import('../settings/sections/FriendsSection')),
    ...(await import('../settings/sections/ProfileSection')),
  };
  screens = {
    ...(await import('../settings/LoginScreen')),
    ...(await import('../settings/Registration')),
  };
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  localAgents = [];
  service.release();
  service.clearFaults();
});

afterAll(async () => {
  removeNativeStandIn();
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
  act(() => void session.signIn(answer.token, answer.user));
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

// Signed out, on the login screen.
async function loginScreen(): Promise<HTMLElement> {
  store.useAppStore.setState(store.initialAppData());
  mount(<screens.LoginScreen onSwitchToRegister={() => {}} />);
  const view = screen.getByTestId('login-screen');
  typeInto(within(view).getByPlaceholderText('请输入ID号、邮箱或手机号'), alice.username);
  typeInto(within(view).getByPlaceholderText('请输入密码'), alice.password);
  return view;
}

function registrationScreen(): HTMLElement {
  store.useAppStore.setState(store.initialAppData());
  mount(<screens.Registration isOpen onClose={() => {}} onSwitchToLogin={() => {}} />);
  return screen.getByTestId('register-screen');
}
const menuEntry = (text: string) => within(screen.getByTestId('context-menu')).getByText(text).closest('button') as HTMLButtonElement;
function buttonIn(scope: HTMLElement, text: string): HTMLButtonElement {
  const button = within(scope).queryAllByRole('button').find((b) => b.textContent?.trim() === text);
  if (!button) throw new Error(`no button "${text}"`);
  return button as HTMLButtonElement;
}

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

// A user who is a member of the demo community and in none of its menus' way.
function newMember(username: string) {
  const user = service.addUser({ username });
  const community = [...service.store.communities.values()].find((c: { name: string }) => c.name === '演示社区');
  service.store.addCommunityMember(community, user.id);
  return user;
}

// The demo community's settings on one tab.
async function communitySettings(tab: string): Promise<HTMLElement> {
  await signIn();
  mount(<dialogs.CommunitySettingsDialog isOpen onClose={() => {}} serverId={demo().id} />);
  fireEvent.click(screen.getByTestId(`community-tab-${tab}`));
  return screen.getAllByRole('dialog')[0];
}

// A member's menu in the members tab, and its entry `item` chosen.
async function memberMenu(user: { id: string }, item: string): Promise<void> {
  await communitySettings('members');
  const row = await waitFor(() => screen.getByTestId(`community-member-${user.id}`), WAIT);
  fireEvent.contextMenu(row, { clientX: 10, clientY: 10 });
  fireEvent.click(within(screen.getByTestId('community-member-menu')).getByText(item));
}

async function identityGroup(name: string) {
  return api.apiClient.createIdentityGroup(demo().id, { name, color: '#3B82F6' });
}

async function channelSettings(channel: { id: string; name?: string }, tab?: string): Promise<HTMLElement> {
  await signIn();
  mount(<dialogs.ChannelSettingsDialog isOpen onClose={() => {}} serverId={demo().id} channelId={channel.id} channelName={channel.name ?? ''} />);
  const dialogView = screen.getAllByRole('dialog')[0];
  if (tab) fireEvent.click(within(dialogView).getByText(tab));
  return dialogView;
}

// The account page, and the password dialog opened from it.
async function accountPage(): Promise<void> {
  await signIn();
  mount(<sections.AccountSection userId={alice.id} onClose={() => {}} />);
  await waitFor(() => expect(screen.getByTestId('binding-绑定手机')).toBeTruthy(), WAIT);
}
async function passwordDialog(): Promise<HTMLElement> {
  await accountPage();
  fireEvent.click(screen.getByRole('button', { name: '修改密码' }));
  return screen.getByTestId('password-dialog');
}
async function phoneBinding(): Promise<HTMLElement> {
  await accountPage();
  fireEvent.click(within(screen.getByTestId('binding-绑定手机')).getByRole('button'));
  const view = screen.getByTestId('contact-bind-dialog');
  typeInto(within(view).getByPlaceholderText('请输入手机号'), '13900000009');
  return view;
}

// The friends page with a friend of alice's own, for a row that blocks or writes to them.
async function friendsPage(username: string): Promise<HTMLElement> {
  const friend = service.addUser({ username });
  service.store.friendships.set(`f-${friend.id}`, { id: `f-${friend.id}`, a: alice.id, b: friend.id });
  await signIn();
  mount(<sections.FriendsSection userId={alice.id} />);
  const row = await waitFor(() => screen.getAllByTestId('friend-row').find((r) => r.textContent?.includes(username))!, WAIT);
  fireEvent.click(row);
  return screen.getByTestId('friend-card');
}

// A bot of alice's own in its details dialog.
async function botDetails(name: string) {
  const bot = service.addBot(alice.id, { name });
  await signIn();
  mount(
    <bots.BotDetailDialog
      bot={bot}
      canResetToken
      onClose={() => {}}
      onBotChanged={() => {}}
      onSaved={() => {}}
      onDelete={() => {}}
      onOpenConversation={() => bots.openBotConversation(bot)}
    />,
  );
  return { bot, view: screen.getByTestId('bot-detail') };
}

// The member menu of the member list for a new member of the demo community, in channel 综合.
async function memberListMenu(username: string) {
  const user = newMember(username);
  await signIn();
  const member = { id: user.id, name: username, permissionLevel: 2 };
  mount(<dialogs.MemberActionsMenu x={10} y={10} member={member} channelId={channelNamed('综合').id} onClose={() => {}} />);
  return { user, menu: screen.getByTestId('member-menu') };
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
  {
    name: '保存修改 in 社团设置',
    arm: async () => {
      const view = await communitySettings('info');
      return { control: buttonIn(view, '保存修改'), path: `/api/communities/${demo().id}`, method: 'PUT' };
    },
  },
  {
    name: '解散 in 社团设置',
    arm: async () => {
      const id = await ownCommunity('待解散二');
      await signIn();
      mount(<dialogs.CommunitySettingsDialog isOpen onClose={() => {}} serverId={id} />);
      fireEvent.click(screen.getByTestId('community-tab-delete'));
      return { control: buttonIn(screen.getAllByRole('dialog')[0], '解散'), path: `/api/communities/${id}`, method: 'DELETE' };
    },
  },
  {
    name: '确定 in 添加身份组',
    arm: async () => {
      const view = await communitySettings('roles');
      fireEvent.click(await waitFor(() => buttonIn(view, '添加身份组'), WAIT));
      const form = screen.getByTestId('group-form');
      const field = within(form).getByPlaceholderText('例如：核心成员、元老...');
      typeInto(field, '核心成员');
      return { control: buttonIn(form, '确定'), path: `/api/communities/${demo().id}/identity-groups`, method: 'POST', enterIn: field };
    },
  },
  {
    name: '保存 in 编辑身份组',
    arm: async () => {
      const group = await identityGroup('待编辑');
      await communitySettings('roles');
      const row = await waitFor(() => screen.getAllByTestId('identity-row').find((r) => r.textContent?.includes('待编辑'))!, WAIT);
      fireEvent.click(within(row).getByTitle('编辑身份组'));
      const form = screen.getByTestId('group-form');
      const field = within(form).getByPlaceholderText('例如：核心成员、元老...');
      typeInto(field, '已编辑');
      return { control: buttonIn(form, '保存'), path: `/api/communities/${demo().id}/identity-groups/${group.id}`, method: 'PUT', enterIn: field };
    },
  },
  {
    name: '删除身份组',
    arm: async () => {
      const group = await identityGroup('待删除');
      await communitySettings('roles');
      const row = await waitFor(() => screen.getAllByTestId('identity-row').find((r) => r.textContent?.includes('待删除'))!, WAIT);
      return { control: within(row).getByTitle('删除身份组'), path: `/api/communities/${demo().id}/identity-groups/${group.id}`, method: 'DELETE' };
    },
  },
  {
    name: '下移 of an identity group',
    arm: async () => {
      await identityGroup('排序一');
      await identityGroup('排序二');
      await communitySettings('roles');
      const row = await waitFor(() => screen.getAllByTestId('identity-row').find((r) => r.textContent?.includes('排序一'))!, WAIT);
      return { control: within(row).getByTitle('下移'), path: `/api/communities/${demo().id}/identity-groups/reorder`, method: 'PUT' };
    },
  },
  {
    name: '邀请 in 邀请成员',
    arm: async () => {
      const view = await communitySettings('members');
      fireEvent.click(await waitFor(() => buttonIn(view, '邀请成员'), WAIT));
      const invite = screen.getByTestId('invite-overlay');
      const field = within(invite).getByPlaceholderText('输入 用户ID号/邮箱/手机号...');
      typeInto(field, service.addUser({ username: 'frank' }).username);
      return { control: buttonIn(invite, '邀请'), path: `/api/communities/${demo().id}/invite`, method: 'POST', enterIn: field };
    },
  },
  {
    name: '添加机器人 in the members tab',
    arm: async () => {
      const view = await communitySettings('members');
      return { control: await waitFor(() => buttonIn(view, '添加机器人'), WAIT), path: '/api/user/bots', method: 'GET' };
    },
  },
  {
    name: '确定 in 添加机器人到社团',
    arm: async () => {
      const bot = service.addBot(alice.id, { name: '新助手' });
      const view = await communitySettings('members');
      fireEvent.click(await waitFor(() => buttonIn(view, '添加机器人'), WAIT));
      fireEvent.click(await waitFor(() => screen.getByTestId(`pick-bot-${bot.bot_id}`), WAIT));
      return { control: buttonIn(screen.getByTestId('bots-overlay'), '确定'), path: `/api/communities/${demo().id}/bots`, method: 'POST' };
    },
  },
  {
    name: '确认移除 in 确认移出成员',
    arm: async () => {
      const member = newMember('gina');
      await memberMenu(member, '移出社团');
      return { control: buttonIn(screen.getByTestId('removal-overlay'), '确认移除'), path: `/api/communities/${demo().id}/members/${member.id}`, method: 'DELETE' };
    },
  },
  {
    name: '添加 in 加入频道',
    arm: async () => {
      const member = newMember('hank');
      await memberMenu(member, '加入频道');
      const popup = screen.getByTestId('member-popup');
      const box = await waitFor(() => within(popup).getAllByRole('checkbox').find((b) => b.closest('label')?.textContent?.includes('开发'))!, WAIT);
      fireEvent.click(box);
      return { control: within(popup).getByText(/^添加\(/).closest('button')!, path: `/api/channels/${channelNamed('开发').id}/members`, method: 'POST' };
    },
  },
  {
    name: 'a choice in 更改身份组',
    arm: async () => {
      await identityGroup('新身份');
      const member = newMember('ivy');
      await memberMenu(member, '更改身份组');
      const popup = screen.getByTestId('member-popup');
      const choice = await waitFor(() => within(popup).getByText('新身份').closest('button')!, WAIT);
      return { control: choice, path: `/api/communities/${demo().id}/members/${member.id}/identity-group`, method: 'PUT' };
    },
  },
  {
    name: 'a choice in 更改权限',
    arm: async () => {
      const member = newMember('jack');
      await memberMenu(member, '更改权限');
      const popup = screen.getByTestId('member-popup');
      return { control: within(popup).getAllByRole('button')[0], path: `/api/communities/${demo().id}/members/${member.id}/permission`, method: 'PUT' };
    },
  },
  {
    name: '保存修改 in 频道设置',
    arm: async () => {
      const general = channelNamed('综合');
      const view = await channelSettings(general);
      return { control: buttonIn(view, '保存修改'), path: `/api/channels/${general.id}`, method: 'PUT' };
    },
  },
  {
    name: 'the bot rule switch in 频道设置',
    arm: async () => {
      const general = channelNamed('综合');
      await channelSettings(general, '规则管理');
      return { control: screen.getByTestId('bot-rule-switch'), path: `/api/channels/${general.id}`, method: 'PUT' };
    },
  },
  {
    name: '确认删除 in 删除频道',
    arm: async () => {
      const channel = await api.apiClient.createChannel(demo().id, '待删二', 'group');
      const view = await channelSettings(channel);
      fireEvent.click(within(view).getByText('删除频道'));
      return { control: buttonIn(screen.getByTestId('channel-delete-overlay'), '确认删除'), path: `/api/channels/${channel.id}`, method: 'DELETE' };
    },
  },
  {
    name: '确认修改 in 修改密码',
    arm: async () => {
      const view = await passwordDialog();
      fireEvent.click(within(view).getByText('原密码修改'));
      // The same password again, so the account signs in as before for the other rows.
      typeInto(within(view).getByLabelText('当前密码'), alice.password);
      typeInto(within(view).getByLabelText('新密码'), alice.password);
      typeInto(within(view).getByLabelText('确认新密码'), alice.password);
      return { control: buttonIn(view, '确认修改'), path: `/api/users/${alice.id}/password`, method: 'PUT' };
    },
  },
  {
    name: '发送验证码 in 修改密码',
    arm: async () => {
      const view = await passwordDialog();
      const send = await waitFor(() => buttonIn(view, '发送验证码'), WAIT);
      return { control: send, path: `/api/users/${alice.id}/password/reset-code`, method: 'POST' };
    },
  },
  {
    name: '获取验证码 in 绑定手机',
    arm: async () => {
      const view = await phoneBinding();
      return { control: buttonIn(view, '获取验证码'), path: '/api/auth/verification/send', method: 'POST' };
    },
  },
  {
    name: '绑定 in 绑定手机',
    arm: async () => {
      const view = await phoneBinding();
      typeInto(within(view).getByPlaceholderText('6位验证码'), '123456');
      return { control: buttonIn(view, '绑定'), path: `/api/users/${alice.id}/phone`, method: 'PUT' };
    },
  },
  {
    name: '退出设备 in 确认退出设备',
    arm: async () => {
      const { data: session } = (await api.apiClient.registerDeviceSession(alice.id, { machine_hash: 'old-box', os: 'Linux', device_name: '旧电脑' })) as {
        data: { id: string };
      };
      await accountPage();
      const card = await waitFor(() => screen.getAllByTestId('device-card').find((c) => c.textContent?.includes('旧电脑'))!, WAIT);
      fireEvent.click(within(card).getByTitle('删除设备'));
      return { control: buttonIn(screen.getByTestId('signout-confirm'), '退出设备'), path: `/api/users/${alice.id}/devices/${session.id}`, method: 'DELETE' };
    },
  },
  {
    name: '发送私信 on a friend',
    arm: async () => {
      const card = await friendsPage('kate');
      return { control: buttonIn(card, '发送私信'), path: '/api/friends/dm', method: 'POST' };
    },
  },
  {
    name: '拉黑 on a friend',
    arm: async () => {
      const card = await friendsPage('liam');
      return { control: buttonIn(card, '拉黑'), path: '/api/blocked-users', method: 'POST' };
    },
  },
  {
    name: '取消拉黑 on a blocked user',
    arm: async () => {
      const blocked = service.addUser({ username: 'mona' });
      await api.apiClient.blockUser(alice.id, blocked.id);
      await signIn();
      mount(<sections.FriendsSection userId={alice.id} />);
      fireEvent.click(await waitFor(() => screen.getByRole('button', { name: /^黑名单/ }), WAIT));
      fireEvent.click(await waitFor(() => screen.getAllByTestId('blocked-row').find((r) => r.textContent?.includes('mona'))!, WAIT));
      return { control: buttonIn(screen.getByTestId('blocked-card'), '取消拉黑'), path: `/api/blocked-users/${blocked.id}`, method: 'DELETE' };
    },
  },
  {
    name: '创建并绑定 in 自主创建机器人',
    arm: async () => {
      await signIn();
      mount(<bots.CreateBotDialog isOpen onClose={() => {}} onSuccess={() => {}} userId={alice.id} machineHash="box-1" deviceName="box" />);
      const view = screen.getByTestId('create-bot-dialog');
      typeInto(within(view).getByPlaceholderText('如：小助手'), '新助手');
      typeInto(within(view).getByPlaceholderText('如：my-assistant'), 'new-helper');
      return { control: buttonIn(view, '创建并绑定'), path: '/api/user/bots', method: 'POST' };
    },
  },
  {
    name: '绑定 in 绑定机器人',
    arm: async () => {
      localAgents = [{ id: 'scout', name: 'scout' }];
      await signIn();
      mount(<bots.BindDialog isOpen onClose={() => {}} onSuccess={() => {}} userId={alice.id} botBindings={{}} machineHash="box-1" deviceName="box" />);
      fireEvent.click(await waitFor(() => buttonIn(screen.getByTestId('bind-list'), '点击绑定'), WAIT));
      await waitFor(() => expect(screen.getByTestId('bind-name').textContent).toBe('侦察兵'), WAIT);
      return { control: buttonIn(screen.getByTestId('bind-dialog'), '绑定'), path: '/api/user/bots', method: 'POST' };
    },
  },
  {
    name: '确定删除 in 删除机器人',
    arm: async () => {
      const bot = service.addBot(alice.id, { name: '待删机器人', machine_hash: 'box-1' });
      await signIn();
      mount(<bots.BotsSection userId={alice.id} />);
      fireEvent.click(await waitFor(() => screen.getByText('待删机器人').closest('button')!, WAIT));
      fireEvent.click(buttonIn(screen.getByTestId('bot-detail'), '删除机器人'));
      return { control: buttonIn(screen.getByTestId('bot-delete-confirm'), '确定删除'), path: `/api/user/bots/${bot.bot_id}`, method: 'DELETE' };
    },
  },
  {
    name: '保存更改 in the bot details',
    arm: async () => {
      const { bot, view } = await botDetails('改名机器人');
      fireEvent.click(within(view).getByLabelText('编辑名称'));
      typeInto(within(view).getByTestId('bot-name-input'), '已改名');
      return { control: buttonIn(view, '保存更改'), path: `/api/user/bots/${bot.bot_id}`, method: 'PUT' };
    },
  },
  {
    name: '重置Token in the bot details',
    arm: async () => {
      vi.spyOn(window, 'confirm').mockReturnValue(true);
      const { bot, view } = await botDetails('重置机器人');
      return { control: buttonIn(view, '重置Token'), path: `/api/user/bots/${bot.bot_id}/token`, method: 'PUT' };
    },
  },
  {
    name: '发送私信 in the bot details',
    arm: async () => {
      const { view } = await botDetails('私信机器人');
      return { control: buttonIn(view, '发送私信'), path: '/api/dm', method: 'POST' };
    },
  },
  {
    name: '登录 on the login screen',
    arm: async () => {
      const view = await loginScreen();
      return { control: buttonIn(view, '登录'), path: '/api/auth/login', method: 'POST' };
    },
  },
  {
    name: 'Enter in the password field, then 登录',
    arm: async () => {
      const view = await loginScreen();
      return { control: buttonIn(view, '登录'), path: '/api/auth/login', method: 'POST', enterIn: within(view).getByPlaceholderText('请输入密码') };
    },
  },
  {
    name: '获取验证码 on the login screen',
    arm: async () => {
      const view = await loginScreen();
      fireEvent.click(within(view).getByRole('tab', { name: '手机' }));
      typeInto(within(view).getByPlaceholderText('请输入手机号'), alice.phone);
      return { control: buttonIn(view, '获取验证码'), path: '/api/auth/phone/check', method: 'GET' };
    },
  },
  {
    name: 'Enter in 确认密码, then 注册',
    arm: async () => {
      const view = registrationScreen();
      typeInto(within(view).getByPlaceholderText('请输入手机号'), '13900000002');
      typeInto(within(view).getByPlaceholderText('请输入6位验证码'), '123456');
      typeInto(within(view).getByPlaceholderText('至少6位密码'), 'secret-9');
      const confirm = within(view).getByPlaceholderText('再次输入密码');
      typeInto(confirm, 'secret-9');
      typeInto(within(view).getByPlaceholderText('请输入邀请码'), 'PELMAR');
      return { control: buttonIn(view, '注册'), path: '/api/auth/register', method: 'POST', enterIn: confirm };
    },
  },
  {
    name: '获取验证码 on the registration screen',
    arm: async () => {
      const view = registrationScreen();
      typeInto(within(view).getByPlaceholderText('请输入手机号'), '13900000003');
      return { control: buttonIn(view, '获取验证码'), path: '/api/auth/verification/send', method: 'POST' };
    },
  },
  {
    name: '保存更改 in 个人资料',
    arm: async () => {
      await signIn();
      mount(<sections.ProfileSection userId={alice.id} />);
      return { control: buttonIn(document.body, '保存更改'), path: `/api/users/${alice.id}/profile`, method: 'PUT' };
    },
  },
  {
    name: '移出频道 in the member menu',
    arm: async () => {
      const { user, menu } = await memberListMenu('nina');
      return { control: buttonIn(menu, '移出频道'), path: `/api/channels/${channelNamed('综合').id}/members/${user.id}`, method: 'DELETE' };
    },
  },
  {
    name: '移出社团 in the member menu',
    arm: async () => {
      const { user, menu } = await memberListMenu('omar');
      return { control: buttonIn(menu, '移出社团'), path: `/api/communities/${demo().id}/members/${user.id}`, method: 'DELETE' };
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
