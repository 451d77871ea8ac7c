// Fixed tables of the community pages and member lists: level marks, level rules, the identity
// group palette and the name colour rule.

export const PERMISSION_LEVEL_EMOJI: Readonly<Record<number, string>> = {
  5: '👑',
  4: '🎖️',
  3: '🛡️',
  2: '👤',
  1: '👁️',
};

export const PERMISSION_LEVEL_RULES: Readonly<Record<number, readonly string[]>> = {
  5: [
    '社团唯一最高权限者，必须是用户账户',
    '可解散社团（不可逆，所有数据永久删除）',
    '可转让社团给其他成员（转让后降为社团管理员）',
    '默认加入所有频道，不可退出任何频道',
    '可管理所有成员，包括其他社团管理员',
    '可增删分类和频道',
  ],
  4: [
    '除解散和转让外，拥有全部管理权限',
    '默认加入所有频道，但可退出',
    '可管理权限低于自己的成员',
    '可增删分类和频道',
    '可删除任何人的消息',
    '可将成员权限设置为低于自己的级别',
  ],
  3: [
    '可管理自己所在频道的成员',
    '不可增删频道及分类',
    '可删除权限低于自己的成员的消息',
    '可将成员权限设置为低于自己的级别（仅限 2、1）',
    '无法管理社团管理员和团主',
  ],
  2: ['可在有权限的频道收发消息', '无任何管理权限', '添加好友和机器人进社团需经管理员同意', '机器人权限固定为此级别，不可更改'],
  1: ['仅可查看频道消息，不可发送', '无任何管理权限', '（占位功能，暂不限制发送）'],
};

export interface IdentityColor {
  name: string;
  value: string;
}

export const IDENTITY_GROUP_COLORS: readonly IdentityColor[] = [
  { name: '红色', value: '#EF4444' },
  { name: '橙色', value: '#F97316' },
  { name: '黄色', value: '#EAB308' },
  { name: '绿色', value: '#22C55E' },
  { name: '蓝色', value: '#3B82F6' },
  { name: '紫色', value: '#A855F7' },
  { name: '黑色', value: '#9CA3AF' },
  { name: '褐色', value: '#92400E' },
  { name: '白色', value: '#F2F3F5' },
];

export const DEFAULT_IDENTITY_COLOR = '#808080';
export const OFFLINE_NAME_COLOR = '#6B7280';

// Names the service keeps for its own groups.
export const RESERVED_IDENTITY_GROUP_NAMES: readonly string[] = ['机器人', '未分组'];

/** Colour of a member's name: the group colour while online, grey while offline. */
export function identityNameColor(color: string | null | undefined, online: boolean): string {
  if (!online) return OFFLINE_NAME_COLOR;
  return color || DEFAULT_IDENTITY_COLOR;
}
