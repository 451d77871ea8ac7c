import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';

import { MemberActionsMenu, roleToPermissionLevel, type MenuMember } from './MemberActionsMenu';
import { communityLevel } from './sidebar/sidebarModel';
import { initialAppData, useAppStore } from '../core/store';
import { settle } from '../core/testing/settle';
import { setSignedInStore } from '../core/testing/signedInStore';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';

let api: ChatServiceCalls;

const SELF = 'u00001';

function setup(role: string, member: MenuMember, channelId?: string, permission_level?: number) {
  setSignedInStore({
    ...initialAppData(),
    servers: [{ id: 's1', name: 'S', icon: '', owner_id: 'x', role, permission_level, channels: [] }],
    currentServerId: 's1',
    currentChannelId: 'c1',
    serverUser: { id: SELF, username: 'me' },
  });
  const onClose = vi.fn();
  const onFeedback = vi.fn();
  render(<MemberActionsMenu x={100} y={100} member={member} onClose={onClose} onFeedback={onFeedback} channelId={channelId} />);
  return { onClose, onFeedback };
}

const entry = (id: string) => document.querySelector(`[data-action="${id}"]`) as HTMLButtonElement;
const stateOf = (id: string) => (entry(id).disabled ? 'disabled' : entry(id).title === '权限不足' ? 'refused' : 'ok');
const ACTIONS = ['profile', 'copyId', 'changePermission', 'changeIdentityGroup', 'removeChannel', 'removeCommunity', 'mute'];

beforeEach(() => {
  api = stubApi();
  api.getIdentityGroups.mockResolvedValue([
    { id: 1, name: '核心', color: '#EF4444' },
    { id: 2, name: '元老', color: '#3B82F6' },
  ]);
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('roleToPermissionLevel', () => {
  it.each([
    ['owner', 5],
    ['admin', 4],
    ['member', 2],
    ['none', 2],
    [undefined, 2],
  ])('%s acts at %i', (role, level) => expect(roleToPermissionLevel(role)).toBe(level));
});

describe('MemberActionsMenu entries', () => {
  it.each([
    ['own row', 'member', { id: SELF, name: 'me', memberType: 'user', permissionLevel: 2 }, ['ok', 'ok', 'disabled', 'ok', 'disabled', 'disabled', 'ok']],
    ['admin on a level-4 user', 'admin', { id: 'u2', name: 'x', memberType: 'user', permissionLevel: 4 }, ['ok', 'ok', 'refused', 'refused', 'refused', 'refused', 'refused']],
    ['admin on a level-4 bot', 'admin', { id: '123456789', name: 'b', memberType: 'bot', permissionLevel: 4 }, ['ok', 'ok', 'disabled', 'refused', 'refused', 'refused', 'refused']],
    ['owner on a bot without level', 'owner', { id: '123456789', name: 'b', memberType: 'bot' }, ['ok', 'ok', 'disabled', 'ok', 'ok', 'ok', 'ok']],
    ['member on a level-1 user', 'member', { id: 'u2', name: 'x', memberType: 'user', permissionLevel: 1 }, ['ok', 'ok', 'ok', 'ok', 'refused', 'refused', 'refused']],
    ['member on a level-2 user', 'member', { id: 'u2', name: 'x', memberType: 'user', permissionLevel: 2 }, ['ok', 'ok', 'refused', 'refused', 'refused', 'refused', 'refused']],
  ])('%s', (_name, role, member, states) => {
    setup(role, member as MenuMember);
    expect(ACTIONS.map(stateOf)).toEqual(states);
  });

  it.each([
    ['a member whose level the service sends as 4 acts at 4', 'member', 4, ['ok', 'ok', 'ok', 'ok', 'ok', 'ok', 'ok']],
    ['an admin whose level the service sends as 2 acts at 2', 'admin', 2, ['ok', 'ok', 'refused', 'refused', 'refused', 'refused', 'refused']],
  ])('%s, as the sidebar reads it', (_name, role, level, states) => {
    setup(role, { id: 'u2', name: 'x', memberType: 'user', permissionLevel: 2 }, undefined, level);
    expect(ACTIONS.map(stateOf)).toEqual(states);
    expect(communityLevel(useAppStore.getState().servers[0])).toBe(level);
  });

  it('shows the member with initial, id and level name', () => {
    setup('owner', { id: 'u2', name: 'xavier', permissionLevel: 3 });
    const menu = screen.getByTestId('member-menu');
    expect(menu.querySelector('.member-menu-badge')!.textContent).toBe('X');
    expect(menu.textContent).toContain('u2');
    expect(menu.textContent).toContain('频道管理员');
  });

  it('a refused entry reports noPermission and closes', () => {
    const { onClose, onFeedback } = setup('member', { id: 'u2', name: 'x', permissionLevel: 2 });
    fireEvent.click(entry('removeChannel'));
    expect(onFeedback).toHaveBeenCalledWith({ type: 'noPermission' });
    expect(onClose).toHaveBeenCalled();
    expect(api.removeChannelMember).not.toHaveBeenCalled();
  });

  it('a disabled entry does nothing', () => {
    const { onClose, onFeedback } = setup('owner', { id: SELF, name: 'me' });
    fireEvent.click(entry('removeCommunity'));
    expect(onFeedback).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['profile', {}, { type: 'profile', memberId: 'u2' }],
    ['mute', {}, { type: 'info', message: '禁言功能开发中' }],
    ['removeChannel', {}, { type: 'removedChannel', memberId: 'u2' }],
    ['removeChannel', { fail: 'removeChannelMember' }, { type: 'error', message: '移出频道失败' }],
    ['removeCommunity', {}, { type: 'removedCommunity', memberId: 'u2' }],
    ['removeCommunity', { fail: 'removeMember' }, { type: 'error', message: '移出社团失败' }],
  ])('%s %j reports %j', async (action, opts: { fail?: string }, expected) => {
    if (opts.fail) api[opts.fail as keyof typeof api].mockRejectedValueOnce(new Error('x'));
    const { onClose, onFeedback } = setup('owner', { id: 'u2', name: 'x', permissionLevel: 2 });
    fireEvent.click(entry(action));
    await settle();
    expect(onFeedback).toHaveBeenCalledWith(expected);
    expect(onClose).toHaveBeenCalled();
  });

  it('removes from the channel of its own list', async () => {
    setup('owner', { id: 'u2', name: 'x' }, 'other');
    fireEvent.click(entry('removeChannel'));
    await settle();
    expect(api.removeChannelMember).toHaveBeenCalledWith('other', 'u2');
  });

  it.each([
    [true, { type: 'copied' }],
    [false, { type: 'copyFailed' }],
  ])('copying the id (clipboard works: %s)', async (works, expected) => {
    const writeText = works ? vi.fn().mockResolvedValue(undefined) : vi.fn().mockRejectedValue(new Error('no'));
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const { onFeedback } = setup('member', { id: 'u2', name: 'x' });
    fireEvent.click(entry('copyId'));
    await settle();
    expect(writeText).toHaveBeenCalledWith('u2');
    expect(onFeedback).toHaveBeenCalledWith(expected);
  });

  it('closes on Escape and on a press outside', () => {
    const { onClose } = setup('member', { id: 'u2', name: 'x' });
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.mouseDown(screen.getByTestId('member-menu'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('permission panel', () => {
  const levels = () => [...screen.getByTestId('member-menu-panel').querySelectorAll('button')].map((b) => b.textContent).slice(0, -1);

  it.each([
    ['owner', 2, ['社团管理员', '频道管理员', '观察员']],
    ['owner', undefined, ['社团管理员', '频道管理员', '观察员']],
    ['admin', 1, ['频道管理员', '普通成员']],
  ])('%s changing a member of level %s is offered %j', (role, level, expected) => {
    setup(role, { id: 'u2', name: 'x', permissionLevel: level });
    fireEvent.click(entry('changePermission'));
    expect(screen.queryByTestId('member-menu')).toBeNull();
    expect(levels()).toEqual(expected);
  });

  it('sets the level and reports it; a failure reports the error', async () => {
    const { onFeedback, onClose } = setup('owner', { id: 'u2', name: 'x', permissionLevel: 2 });
    fireEvent.click(entry('changePermission'));
    fireEvent.click(screen.getByText('频道管理员'));
    await settle();
    expect(api.updateMemberPermission).toHaveBeenCalledWith('s1', 'u2', 3);
    expect(onFeedback).toHaveBeenCalledWith({ type: 'permissionChanged', memberId: 'u2' });
    expect(onClose).toHaveBeenCalled();
  });

  it('reports a failed change', async () => {
    api.updateMemberPermission.mockRejectedValueOnce(new Error('x'));
    const { onFeedback } = setup('owner', { id: 'u2', name: 'x', permissionLevel: 2 });
    fireEvent.click(entry('changePermission'));
    fireEvent.click(screen.getByText('观察员'));
    await settle();
    expect(onFeedback).toHaveBeenCalledWith({ type: 'error', message: '更改权限失败' });
  });

  it('"取消" returns to the menu', () => {
    setup('owner', { id: 'u2', name: 'x' });
    fireEvent.click(entry('changePermission'));
    fireEvent.click(screen.getByText('取消'));
    expect(screen.getByTestId('member-menu')).toBeTruthy();
  });
});

describe('identity-group panel', () => {
  it('lists the groups, marks the current one and changes to another', async () => {
    const { onFeedback, onClose } = setup('owner', { id: 'u2', name: 'x', identityGroupId: '1' });
    fireEvent.click(entry('changeIdentityGroup'));
    expect(screen.getByTestId('identity-loading')).toBeTruthy();
    await settle();
    expect(api.getIdentityGroups).toHaveBeenCalledWith('s1');
    fireEvent.click(screen.getByText('核心'));
    await settle();
    expect(api.updateMemberIdentityGroup).not.toHaveBeenCalled();
    expect(screen.getByText('当前')).toBeTruthy();
    fireEvent.click(screen.getByText('元老'));
    await settle();
    expect(api.updateMemberIdentityGroup).toHaveBeenCalledWith('s1', 'u2', '2');
    expect(onFeedback).toHaveBeenCalledWith({
      type: 'identityGroupChanged',
      memberId: 'u2',
      identityGroupId: 2,
      identityGroupName: '元老',
      identityGroupColor: '#3B82F6',
    });
    expect(onClose).toHaveBeenCalled();
  });

  it('shows an empty list when the groups cannot be loaded', async () => {
    api.getIdentityGroups.mockRejectedValueOnce(new Error('x'));
    setup('owner', { id: 'u2', name: 'x' });
    fireEvent.click(entry('changeIdentityGroup'));
    await settle();
    expect(screen.getByText('暂无可用身份组')).toBeTruthy();
  });

  it('reports a failed change', async () => {
    api.updateMemberIdentityGroup.mockRejectedValueOnce(new Error('x'));
    const { onFeedback } = setup('owner', { id: 'u2', name: 'x' });
    fireEvent.click(entry('changeIdentityGroup'));
    await settle();
    fireEvent.click(screen.getByText('核心'));
    await settle();
    expect(onFeedback).toHaveBeenCalledWith({ type: 'error', message: '更改身份组失败' });
  });
});
