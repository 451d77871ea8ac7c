import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';

import { MemberList, groupMembers } from './MemberList';
import { initialAppData, useAppStore, type Member } from '../core/store';
import { settle } from '../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';

let api: ChatServiceCalls;

const store = () => useAppStore.getState();
const m = (id: string, name: string, extra: Partial<Member> = {}): Member => ({ id, name, memberType: 'user', status: 'online', ...extra });
const rowIds = () => screen.queryAllByTestId('member-row').map((r) => r.getAttribute('data-member-id'));
const headings = () => screen.queryAllByTestId('member-group-name').map((h) => h.textContent);

const CHANNEL_MEMBERS = [
  { member_id: 'u00001', name: 'Owner', member_type: 'user', permission_level: 5, identity_group_id: 'g1', identity_group_name: '核心', identity_group_color: '#EF4444', identity_group_sort_order: 1 },
  { member_id: 'u00002', name: 'Bob', member_type: 'user', permission_level: 2, avatar: '/a/bob.png' },
  { member_id: '123456789', name: 'Helper', member_type: 'bot', identity_group_id: 'g2', identity_group_name: '机器人', identity_group_sort_order: 2 },
  { member_id: 'u00003', name: 'Unknown', member_type: 'user', permission_level: 2 },
];

function community(extra: object = {}) {
  useAppStore.setState({
    ...initialAppData(),
    currentServerId: 's1',
    currentChannelId: 'c1',
    dmMode: false,
    serverUser: { id: 'u00001', username: 'Owner' },
    servers: [{ id: 's1', name: 'S', icon: '', owner_id: 'u00001', role: 'owner', channels: [] }],
    ...extra,
  });
}

beforeEach(() => {
  api = stubApi();
  api.getChannelMembers.mockResolvedValue(CHANNEL_MEMBERS);
  api.batchGetOnlineStatus.mockResolvedValue({ u00001: 'online', u00002: 'idle' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('groupMembers', () => {
  const members = [
    m('o', 'Boss', { permissionLevel: 5, identityGroupId: 'g9', identityGroupSortOrder: 1 }),
    m('a', 'Anna', { identityGroupId: 'g2', identityGroupName: 'Two', identityGroupSortOrder: 2, status: 'offline' }),
    m('b', 'Ben', { identityGroupId: 'g1', identityGroupName: 'One', identityGroupSortOrder: 1, status: 'idle' }),
    m('c', 'Cara', { identityGroupId: 'g1', identityGroupName: 'One', identityGroupSortOrder: 1, status: 'online' }),
    m('d', 'Dan', { identityGroupId: 'g3', identityGroupName: '' }),
    m('e', 'anNa bot', { memberType: 'bot', status: 'offline' }),
    m('f', 'Finn', { status: 'busy' }),
  ];

  it('puts the owner first, groups by sort order with missing orders last, ungrouped at the end', () => {
    const { owner, groups } = groupMembers(members, '');
    expect(owner?.id).toBe('o');
    expect(groups.map((g) => [g.heading, g.members.map((x) => x.id)])).toEqual([
      ['One', ['c', 'b']],
      ['Two', ['a']],
      ['g3', ['d']],
      ['— 未分组 —', ['f', 'e']],
    ]);
  });

  it('a search keeps names containing it in any case and can drop the owner', () => {
    const { owner, groups } = groupMembers(members, 'AN');
    expect(owner).toBeNull();
    expect(groups.flatMap((g) => g.members.map((x) => x.id))).toEqual(['a', 'd', 'e']);
  });

  it('colours a group heading by its colour, else grey', () => {
    const { groups } = groupMembers([m('a', 'A', { identityGroupId: 1, identityGroupName: 'G', identityGroupColor: '#3B82F6' }), m('b', 'B')], '');
    expect(groups.map((g) => g.color)).toEqual(['#3B82F6', '#72767D']);
  });
});

describe('MemberList in a community channel', () => {
  it('loads members with presence and stores them with their avatars', async () => {
    community({ botOnlineStatuses: { '123456789': 'online' } });
    render(<MemberList />);
    await settle();
    expect(api.getChannelMembers).toHaveBeenCalledWith('c1');
    expect(api.batchGetOnlineStatus).toHaveBeenCalledWith(['u00001', 'u00002', 'u00003']);
    expect(store().members.map((x) => [x.id, x.name, x.status])).toEqual([
      ['u00001', 'Owner', 'online'],
      ['u00002', 'Bob', 'idle'],
      ['123456789', 'Helper', 'online'],
      ['u00003', '账号不存在', 'offline'],
    ]);
    expect(store().memberAvatars.c1).toEqual({ u00002: '/a/bob.png' });
    // the owner is on top and not inside its own group
    expect(rowIds()).toEqual(['u00001', '123456789', 'u00002', 'u00003']);
    expect(headings()).toEqual(['机器人', '— 未分组 —']);
  });

  it('shows a missing account by its id, without level mark, and ignores clicks on it', async () => {
    community();
    render(<MemberList />);
    await settle();
    const listener = vi.fn();
    window.addEventListener('insert-mention', listener);
    const row = screen.getAllByTestId('member-row').find((r) => r.getAttribute('data-member-id') === 'u00003')!;
    expect(row.textContent).toContain('u00003');
    expect(row.textContent).toContain('账号不存在');
    expect(row.querySelector('.member-level')).toBeNull();
    fireEvent.click(row);
    expect(listener).not.toHaveBeenCalled();
    const bob = screen.getByText('Bob');
    fireEvent.click(bob);
    expect((listener.mock.calls[0][0] as CustomEvent).detail).toEqual({ name: 'Bob', id: 'u00002' });
    window.removeEventListener('insert-mention', listener);
  });

  it('draws names in identity colours, grey when offline, with level marks', async () => {
    api.batchGetOnlineStatus.mockResolvedValueOnce({ u00001: 'offline', u00002: 'online' });
    community();
    render(<MemberList />);
    await settle();
    expect(screen.getByText('Owner').style.color).toBe('rgb(107, 114, 128)');
    expect(screen.getByText('Bob').style.color).toBe('rgb(128, 128, 128)');
    expect(screen.getByTitle('团主').textContent).toBe('👑');
  });

  it('shows users offline and bots at their known state when presence fails in a channel', async () => {
    api.batchGetOnlineStatus.mockRejectedValueOnce(new Error('x'));
    community({ botOnlineStatuses: { '123456789': 'online' } });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<MemberList />);
    await settle();
    expect(store().members.map((x) => x.status)).toEqual(['offline', 'offline', 'online', 'offline']);
  });

  it('never lets the answer for a channel left meanwhile replace the open channel\'s members', async () => {
    let answerFirst: (list: unknown) => void = () => {};
    api.getChannelMembers.mockImplementation((id: string) =>
      id === 'c1' ? new Promise((resolve) => (answerFirst = resolve)) : Promise.resolve([{ member_id: 'u00009', name: 'Zed', member_type: 'user' }]),
    );
    community();
    render(<MemberList />);
    await settle();
    act(() => useAppStore.setState({ currentChannelId: 'c2' }));
    await settle();
    expect(store().members.map((x) => x.id)).toEqual(['u00009']);
    await act(async () => answerFirst(CHANNEL_MEMBERS));
    expect(store().members.map((x) => x.id)).toEqual(['u00009']);
  });

  it('leaves the old members when the request fails', async () => {
    api.getChannelMembers.mockRejectedValueOnce(new Error('down'));
    community({ members: [m('old', 'Old')] });
    render(<MemberList />);
    await settle();
    expect(store().members.map((x) => x.id)).toEqual(['old']);
    expect(console.error).toHaveBeenCalledWith('[DEBUG] Failed to load channel members:', expect.any(Error));
  });

  it('reloads when refreshMembers is called and still loads while hidden', async () => {
    community({ memberSidebarOpen: false });
    render(<MemberList />);
    await settle();
    expect(screen.queryByTestId('member-list')).toBeNull();
    expect(store().members).toHaveLength(4);
    act(() => store().refreshMembers());
    await settle();
    expect(api.getChannelMembers).toHaveBeenCalledTimes(2);
  });

  it('filters with the search box and says when nothing matches', async () => {
    community();
    render(<MemberList />);
    await settle();
    fireEvent.change(screen.getByPlaceholderText('搜索成员'), { target: { value: 'zz' } });
    expect(screen.getByText('未找到匹配的成员')).toBeTruthy();
    fireEvent.click(screen.getByTitle('清除'));
    expect(rowIds()).toHaveLength(4);
  });

  it('says there are no members yet', async () => {
    api.getChannelMembers.mockResolvedValueOnce([]);
    community();
    render(<MemberList />);
    await settle();
    expect(screen.getByText('还没有成员，请添加成员')).toBeTruthy();
  });

  it('the add button calls onAddMembers', async () => {
    community();
    const onAdd = vi.fn();
    render(<MemberList onAddMembers={onAdd} />);
    await settle();
    fireEvent.click(screen.getByTitle('增加成员'));
    expect(onAdd).toHaveBeenCalled();
  });
});

describe('member menu notices', () => {
  async function openMenuOn(name: string) {
    fireEvent.contextMenu(screen.getByText(name), { clientX: 10, clientY: 10 });
    return screen.getByTestId('member-menu');
  }

  it('removal from the channel shows the notice for 2.5 s and reloads without the member', async () => {
    community();
    render(<MemberList />);
    await settle();
    api.getChannelMembers.mockResolvedValueOnce(CHANNEL_MEMBERS.filter((x) => x.member_id !== 'u00002'));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const menu = await openMenuOn('Bob');
    fireEvent.click(within(menu).getByText('移出频道'));
    await settle();
    await settle();
    expect(api.removeChannelMember).toHaveBeenCalledWith('c1', 'u00002');
    expect(screen.getByTestId('member-notice').textContent).toBe('已移出频道');
    expect(rowIds()).not.toContain('u00002');
    act(() => vi.advanceTimersByTime(2499));
    expect(screen.queryByTestId('member-notice')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('member-notice')).toBeNull();
  });

  it.each([
    ['成员资料', '成员资料功能开发中', 'info'],
    ['禁言', '禁言功能开发中', 'info'],
  ])('%s shows %s', async (label, text, kind) => {
    community();
    render(<MemberList />);
    await settle();
    fireEvent.click(within(await openMenuOn('Bob')).getByText(label));
    await settle();
    const notice = screen.getByTestId('member-notice');
    expect(notice.textContent).toBe(text);
    expect(notice.className).toContain(kind);
  });

  it('a refused action shows the permission notice', async () => {
    community({ servers: [{ id: 's1', name: 'S', icon: '', owner_id: 'x', role: 'member', channels: [] }] });
    render(<MemberList />);
    await settle();
    fireEvent.click(within(await openMenuOn('Bob')).getByText('移出频道'));
    expect(screen.getByTestId('member-notice').textContent).toBe('您的权限不足！');
  });

  it('an identity group change recolours the member at once', async () => {
    api.getIdentityGroups.mockResolvedValue([{ id: 'g5', name: '元老', color: '#3B82F6' }]);
    community();
    render(<MemberList />);
    await settle();
    let release!: (v: unknown) => void;
    api.getChannelMembers.mockImplementationOnce(() => new Promise((r) => (release = r)));
    fireEvent.click(within(await openMenuOn('Bob')).getByText('更改身份组'));
    await settle();
    fireEvent.click(screen.getByText('元老'));
    await settle();
    expect(screen.getByTestId('member-notice').textContent).toBe('身份组已更改');
    expect(store().members.find((x) => x.id === 'u00002')).toMatchObject({ identityGroupId: 'g5', identityGroupName: '元老', identityGroupColor: '#3B82F6' });
    await act(async () => release(CHANNEL_MEMBERS));
  });

  it('the layer under the menu closes it', async () => {
    community();
    render(<MemberList />);
    await settle();
    await openMenuOn('Bob');
    fireEvent.click(screen.getByTestId('member-menu-catcher'));
    expect(screen.queryByTestId('member-menu')).toBeNull();
  });
});

describe('conversation mode', () => {
  const DM = { id: 'dm99a', friendId: '123456789', friendName: 'Helper DM', avatar: '/dm.png', unreadCount: 0, member_count: 2 };

  function conversation(id: string, extra: object = {}) {
    useAppStore.setState({
      ...initialAppData(),
      dmMode: true,
      currentChannelId: id,
      dmChannels: [DM],
      serverUser: { id: 'u00001', username: 'me' },
      ...extra,
    });
  }

  it('loads a group chat like a channel: users offline and bots at their stored status when presence fails', async () => {
    api.batchGetOnlineStatus.mockRejectedValueOnce(new Error('x'));
    conversation('g95a', { botOnlineStatuses: { '123456789': 'online' } });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<MemberList />);
    await settle();
    expect(api.getChannelMembers).toHaveBeenCalledWith('g95a');
    expect(store().members.map((x) => x.status)).toEqual(['offline', 'offline', 'online', 'offline']);
    expect(screen.getByText('成员列表')).toBeTruthy();
  });

  it('shows the profile card of the DM partner; a nine-digit "user" is a bot', async () => {
    api.getDmChannelMembers.mockResolvedValueOnce([
      { user_id: 'u00001', name: 'me', member_type: 'user' },
      { user_id: '123456789', username: 'helper-bot', member_type: 'user', device_name: 'Work PC' },
    ]);
    api.batchGetOnlineStatus.mockResolvedValueOnce({ u00001: 'online' });
    conversation(DM.id, { botOnlineStatuses: { '123456789': 'online' } });
    render(<MemberList />);
    await settle();
    expect(api.batchGetOnlineStatus).toHaveBeenCalledWith(['u00001']);
    const card = screen.getByTestId('dm-profile-card');
    expect(card.textContent).toContain('helper-bot');
    expect(card.textContent).toContain('机器人');
    expect(card.textContent).toContain('在线');
    expect(card.textContent).toContain('AI 机器人');
    expect(card.textContent).toContain('所在电脑Work PC');
    expect(store().memberAvatars[DM.id]).toEqual({});
  });

  it('in a DM with oneself only, the card shows one’s own record', async () => {
    api.getDmChannelMembers.mockResolvedValueOnce([{ user_id: 'u00001', name: 'me' }]);
    api.batchGetOnlineStatus.mockResolvedValueOnce({});
    conversation(DM.id);
    render(<MemberList />);
    await settle();
    const card = screen.getByTestId('dm-profile-card');
    expect(card.textContent).toContain('me');
    expect(card.textContent).toContain('普通用户');
    expect(card.textContent).toContain('离线');
  });

  it('falls back to the conversation before members arrive, and logs a failed load', async () => {
    api.getDmChannelMembers.mockRejectedValueOnce(new Error('down'));
    conversation(DM.id);
    render(<MemberList />);
    await settle();
    expect(screen.getByTestId('dm-profile-card').textContent).toContain('Helper DM');
    expect(console.error).toHaveBeenCalledWith('[MemberList] Failed to load DM members:', expect.any(Error));
  });
});
