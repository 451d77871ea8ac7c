import { describe, expect, it } from 'vitest';
import {
  ALL_PERMISSION_LEVELS,
  canManageChannel,
  canManageCommunity,
  canModifyMember,
  canMuteMember,
  canRemoveFromChannel,
  canRemoveFromCommunity,
  DEFAULT_PERMISSION_LEVEL,
  getAssignableLevels,
  isAtLeastMember,
  isOwner,
  PERMISSION_LEVEL_INFO,
  PERMISSION_LEVEL_NAMES,
  PermissionLevel,
} from './permissions';

describe('permission levels', () => {
  it('names and describes the five levels, the explainer from the owner down', () => {
    expect(PermissionLevel).toEqual({ Observer: 1, Member: 2, ChannelAdmin: 3, GuildAdmin: 4, Owner: 5 });
    expect(ALL_PERMISSION_LEVELS).toEqual([1, 2, 3, 4, 5]);
    expect(DEFAULT_PERMISSION_LEVEL).toBe(2);
    expect(PERMISSION_LEVEL_NAMES).toEqual({ 1: '观察员', 2: '普通成员', 3: '频道管理员', 4: '社团管理员', 5: '团主' });
    expect(PERMISSION_LEVEL_INFO).toEqual([
      { level: 5, name: '团主', description: '全部权限，包括解散社团、转让社团' },
      { level: 4, name: '社团管理员', description: '除解散、转让社团外的其他全部权限' },
      { level: 3, name: '频道管理员', description: '不能添加和删除频道及分类，但可以管理自己所在频道的成员及信息' },
      { level: 2, name: '普通成员', description: '没有管理权限，但能收发信息' },
      { level: 1, name: '观察员', description: '只能看，不能发消息' },
    ]);
  });
});

describe('single-level predicates', () => {
  // level: isOwner, canManageCommunity, isAtLeastMember, canManageChannel
  it.each([
    [0, false, false, false, false],
    [1, false, false, false, false],
    [2, false, false, true, false],
    [3, false, false, true, true],
    [4, false, true, true, true],
    [5, true, true, true, true],
  ])('level %i', (level, owner, community, member, channel) => {
    expect([isOwner(level), canManageCommunity(level), isAtLeastMember(level), canManageChannel(level)]).toEqual([
      owner,
      community,
      member,
      channel,
    ]);
  });

  it.each([
    [0, []],
    [1, []],
    [2, [1]],
    [3, [1, 2]],
    [5, [1, 2, 3, 4]],
  ])('getAssignableLevels(%i) = %j', (actor, levels) => {
    expect(getAssignableLevels(actor)).toEqual(levels);
  });
});

describe('actor and target predicates', () => {
  const removals = [canRemoveFromChannel, canRemoveFromCommunity, canMuteMember];

  // actor, target, allowed
  it.each([
    [3, 2, true],
    [3, 3, false],
    [4, 3, true],
    [4, 5, false],
    [5, 4, true],
    [2, 1, false], // an ordinary member manages nobody
    [0, 0, false],
    [3, 0, true],
  ])('remove or mute: actor %i on target %i → %s', (actor, target, allowed) => {
    for (const predicate of removals) expect(predicate(actor, target)).toBe(allowed);
  });

  it.each([
    [3, 3, false, false],
    [3, 3, true, true],
    [4, 2, false, true],
    [2, 4, false, false],
    [1, 5, true, true],
    [0, 0, false, false],
  ])('canModifyMember(%i, %i, self %s) → %s', (actor, target, isSelf, allowed) => {
    expect(canModifyMember(actor, target, isSelf)).toBe(allowed);
  });
});
