import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';

const ui = vi.hoisted(() => ({ toast: vi.fn() }));
vi.mock('../ui', async (original) => ({ ...(await original<typeof import('../ui')>()), toast: ui.toast }));

import {
  ChangeIdentityGroupPopup,
  ChangePermissionPopup,
  JoinChannelsPopup,
  channelChoice,
  popupPosition,
  type CommunityMemberRecord,
} from './MemberActionPopups';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';

let api: ChatServiceCalls;

const USER: CommunityMemberRecord = { user_id: 'u00002', username: 'bob', role: 'member', permission_level: 2, identity_group_id: 1 };
const BOT: CommunityMemberRecord = { user_id: '123456789', user_type: 'bot', name: 'Helper', role: 'bot' };

function props(member = USER) {
  return { member, guildId: 's1', x: 10, y: 10, onClose: vi.fn(), onDone: vi.fn() };
}
const rowTexts = () => [...screen.getByTestId('member-popup').querySelectorAll('.member-popup-row')].map((b) => b.textContent);

beforeEach(() => {
  api = stubApi();
  ui.toast.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1000 });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: 800 });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('placement', () => {
  it.each([
    ['join', { width: 280, right: 300, height: 420 }, 900, 700, 700, 380],
    ['group', { width: 240, right: 260, height: 350 }, 900, 700, 740, 450],
    ['level', { width: 220, right: 260, height: 300 }, 900, 700, 740, 500],
    ['level', { width: 220, right: 260, height: 300 }, 100, 50, 270, 50],
  ])('%s at (%i, %i)', (_n, frame, x, y, left, top) => {
    expect(popupPosition(x, y, frame, 1000, 800)).toEqual({ left, top });
  });

  it('a click outside the box closes, inside does not', async () => {
    const p = props();
    render(<ChangePermissionPopup {...p} operatorLevel={5} />);
    fireEvent.click(screen.getByTestId('member-popup'));
    expect(p.onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('member-popup-layer'));
    expect(p.onClose).toHaveBeenCalled();
    expect(screen.getByTestId('member-popup').style.left).toBe('180px');
  });
});

describe('channelChoice', () => {
  it('keeps categories with channels and entries that are channels in any case', () => {
    expect(
      channelChoice([
        { id: 'k1', name: 'Empty', channels: [] },
        { id: 'k2', name: '', channels: [{ id: 'c2', name: 'two' }] },
        { id: 'c1', name: 'one', type: 'group' },
        { id: 'x', name: 'cat', type: 'CATEGORY' },
        { id: 'y', name: 'typeless' },
        { id: 'c3', name: 'three', channel_type: 'Group' },
      ]),
    ).toEqual({
      loose: [
        { id: 'c1', name: 'one' },
        { id: 'c3', name: 'three' },
      ],
      categories: [{ id: 'k2', name: '未命名分类', channels: [{ id: 'c2', name: 'two' }] }],
    });
  });
});

describe('JoinChannelsPopup', () => {
  it('adds the member to the chosen channels one by one and lists a refusal instead of saying done', async () => {
    api.getChannels.mockResolvedValue([
      { id: 'c1', name: 'one', type: 'group' },
      { id: 'k', name: 'K', channels: [{ id: 'c2', name: 'two' }, { id: 'c3', name: 'three' }] },
    ]);
    api.addChannelMembers.mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('频道已满')).mockResolvedValueOnce(undefined);
    const p = props(BOT);
    render(<JoinChannelsPopup {...p} />);
    expect(screen.getByTestId('popup-loading')).toBeTruthy();
    await settle();
    expect(screen.getByText('加入频道 — Helper')).toBeTruthy();
    expect((screen.getByText('添加(0)') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('three'));
    fireEvent.click(screen.getByLabelText('one'));
    fireEvent.click(screen.getByLabelText('two'));
    fireEvent.click(screen.getByText('添加(3)'));
    await settle();
    expect(api.addChannelMembers.mock.calls).toEqual([
      ['c3', { user_ids: [], bot_ids: ['123456789'], role_ids: [] }],
      ['c1', { user_ids: [], bot_ids: ['123456789'], role_ids: [] }],
      ['c2', { user_ids: [], bot_ids: ['123456789'], role_ids: [] }],
    ]);
    // the two that joined are reloaded; the refused one is named and stays chosen
    expect(p.onDone).toHaveBeenCalledTimes(1);
    expect(p.onClose).not.toHaveBeenCalled();
    expect(screen.getByTestId('join-refusals').textContent).toBe('1 个频道未能加入：one：频道已满');
    expect(ui.toast).not.toHaveBeenCalled();
    expect(screen.getByText('添加(1)')).toBeTruthy();

    fireEvent.click(screen.getByText('添加(1)'));
    await settle();
    expect(api.addChannelMembers).toHaveBeenLastCalledWith('c1', { user_ids: [], bot_ids: ['123456789'], role_ids: [] });
    expect(ui.toast).toHaveBeenCalledWith('已加入所选频道', 'success');
    expect(p.onClose).toHaveBeenCalled();
  });

  it('keeps the popup open and says nothing is done when every channel refuses', async () => {
    api.getChannels.mockResolvedValue([{ id: 'c1', name: 'one', type: 'group' }]);
    api.addChannelMembers.mockRejectedValue(new Error('无权限'));
    const p = props();
    render(<JoinChannelsPopup {...p} />);
    await settle();
    fireEvent.click(screen.getByLabelText('one'));
    fireEvent.click(screen.getByText('添加(1)'));
    await settle();
    expect(screen.getByTestId('join-refusals').textContent).toContain('one：无权限');
    expect(p.onDone).not.toHaveBeenCalled();
    expect(p.onClose).not.toHaveBeenCalled();
  });

  it('adds a user as a user and says when there is no channel', async () => {
    api.getChannels.mockResolvedValueOnce([{ id: 'c1', name: 'one', type: 'group' }]).mockRejectedValueOnce(new Error('x'));
    const p = props();
    const view = render(<JoinChannelsPopup {...p} />);
    await settle();
    fireEvent.click(screen.getByLabelText('one'));
    fireEvent.click(screen.getByLabelText('one'));
    expect(screen.getByText('添加(0)')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('one'));
    fireEvent.click(screen.getByText('添加(1)'));
    await settle();
    expect(api.addChannelMembers).toHaveBeenCalledWith('c1', { user_ids: ['u00002'], bot_ids: [], role_ids: [] });
    view.rerender(<JoinChannelsPopup {...p} guildId="s2" />);
    await settle();
    expect(screen.getByText('暂无可用频道')).toBeTruthy();
  });
});

describe('ChangeIdentityGroupPopup', () => {
  it('marks the current group, ignores it and moves to another', async () => {
    api.getIdentityGroups.mockResolvedValue([
      { id: 1, name: '核心', color: '#EF4444' },
      { id: 2, name: '元老', color: '#22C55E' },
    ]);
    const p = props();
    render(<ChangeIdentityGroupPopup {...p} />);
    await settle();
    expect(rowTexts()).toEqual(['核心当前', '元老']);
    fireEvent.click(screen.getByText('核心'));
    await settle();
    expect(api.updateMemberIdentityGroup).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('元老'));
    await settle();
    expect(api.updateMemberIdentityGroup).toHaveBeenCalledWith('s1', 'u00002', '2');
    expect(p.onDone).toHaveBeenCalled();
  });

  it('stays open and usable after a failed change, and shows an empty list on a failed load', async () => {
    api.getIdentityGroups.mockResolvedValueOnce([{ id: 2, name: '元老', color: '#22C55E' }]).mockRejectedValueOnce(new Error('x'));
    api.updateMemberIdentityGroup.mockRejectedValueOnce(new Error('no'));
    const p = props();
    const view = render(<ChangeIdentityGroupPopup {...p} />);
    await settle();
    fireEvent.click(screen.getByText('元老'));
    await settle();
    expect(p.onClose).not.toHaveBeenCalled();
    expect((screen.getByText('元老').closest('button') as HTMLButtonElement).disabled).toBe(false);
    view.rerender(<ChangeIdentityGroupPopup {...p} guildId="s2" />);
    await settle();
    expect(screen.getByText('暂无身份组')).toBeTruthy();
  });
});

describe('ChangePermissionPopup', () => {
  it.each([
    [4, { ...USER }, ['🛡️频道管理员', '👁️观察员']],
    [2, { ...USER }, ['👁️观察员']],
    [2, { ...USER, permission_level: 1 }, []],
    [5, { user_id: 'x', role: 'admin' }, ['🛡️频道管理员', '👤普通成员', '👁️观察员']],
    [5, { user_id: 'x', role: 'owner' }, ['🎖️社团管理员', '🛡️频道管理员', '👤普通成员', '👁️观察员']],
    [5, BOT, ['🎖️社团管理员', '🛡️频道管理员', '👁️观察员']],
  ])('an operator of level %i is offered for %j: %j', (operatorLevel, member, offered) => {
    render(<ChangePermissionPopup {...props(member as CommunityMemberRecord)} operatorLevel={operatorLevel} />);
    if (offered.length === 0) expect(screen.getByText('没有可分配的权限级别')).toBeTruthy();
    else expect(rowTexts()).toEqual(offered);
  });

  it('sets the level; a failure leaves it open', async () => {
    api.updateMemberPermission.mockRejectedValueOnce(new Error('no'));
    const p = props();
    render(<ChangePermissionPopup {...p} operatorLevel={5} />);
    fireEvent.click(screen.getByText('观察员'));
    await settle();
    expect(p.onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('频道管理员'));
    await settle();
    expect(api.updateMemberPermission).toHaveBeenLastCalledWith('s1', 'u00002', 3);
    expect(p.onDone).toHaveBeenCalled();
    expect(p.onClose).toHaveBeenCalled();
  });
});
