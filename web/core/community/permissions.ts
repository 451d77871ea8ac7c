// Permission levels of community members and what each allows. The chat service enforces them;
// the front end uses these rules to decide what it offers.

export const PermissionLevel = {
  Observer: 1,
  Member: 2,
  ChannelAdmin: 3,
  GuildAdmin: 4,
  Owner: 5,
} as const;

export type PermissionLevel = (typeof PermissionLevel)[keyof typeof PermissionLevel];

export const ALL_PERMISSION_LEVELS: readonly PermissionLevel[] = [1, 2, 3, 4, 5];

export const PERMISSION_LEVEL_NAMES: Readonly<Record<PermissionLevel, string>> = {
  1: '观察员',
  2: '普通成员',
  3: '频道管理员',
  4: '社团管理员',
  5: '团主',
};

// Assumed for a bot member whose record carries no level.
export const DEFAULT_PERMISSION_LEVEL: PermissionLevel = PermissionLevel.Member;

export interface PermissionLevelInfo {
  level: PermissionLevel;
  name: string;
  description: string;
}

const DESCRIPTIONS: Record<PermissionLevel, string> = {
  5: '全部权限，包括解散社团、转让社团',
  4: '除解散、转让社团外的其他全部权限',
  3: '不能添加和删除频道及分类，但可以管理自己所在频道的成员及信息',
  2: '没有管理权限，但能收发信息',
  1: '只能看，不能发消息',
};

// Highest level first, as the permission explainer shows them.
export const PERMISSION_LEVEL_INFO: readonly PermissionLevelInfo[] = [...ALL_PERMISSION_LEVELS]
  .reverse()
  .map((level) => ({ level, name: PERMISSION_LEVEL_NAMES[level], description: DESCRIPTIONS[level] }));

export function canModifyMember(actor: number, target: number, isSelf: boolean): boolean {
  return isSelf || actor > target;
}

export function getAssignableLevels(actor: number): PermissionLevel[] {
  return ALL_PERMISSION_LEVELS.filter((level) => level < actor);
}

export function isOwner(level: number): boolean {
  return level === PermissionLevel.Owner;
}

export function canManageCommunity(level: number): boolean {
  return level > PermissionLevel.ChannelAdmin;
}

export function isAtLeastMember(level: number): boolean {
  return level >= PermissionLevel.Member;
}

export function canManageChannel(level: number): boolean {
  return level > PermissionLevel.Member;
}

export function canRemoveFromChannel(actor: number, target: number): boolean {
  return canManageChannel(actor) && actor > target;
}

export function canRemoveFromCommunity(actor: number, target: number): boolean {
  return canManageChannel(actor) && actor > target;
}

export function canMuteMember(actor: number, target: number): boolean {
  return canManageChannel(actor) && actor > target;
}
