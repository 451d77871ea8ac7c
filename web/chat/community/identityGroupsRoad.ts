// The identity groups' service calls: the list, a new group, a changed one, a deleted one and
// the order.
import { apiClient, type IdentityGroup } from '../services';
import { RESERVED_IDENTITY_GROUP_NAMES } from './identityGroups';

export async function loadIdentityGroups(guildId: string): Promise<IdentityGroup[]> {
  const list = await apiClient.getIdentityGroups(guildId);
  return Array.isArray(list) ? list : [];
}

// Why a new group cannot have the (trimmed) name; '' when it can.
export function newNameRefusal(name: string, groups: readonly IdentityGroup[]): string {
  if (!name) return '请输入身份组名称';
  if (RESERVED_IDENTITY_GROUP_NAMES.includes(name)) return '该名称为默认身份组，不可使用';
  if (groups.some((g) => g.name === name)) return '身份组名称不可重复';
  return '';
}

export function createIdentityGroup(guildId: string, name: string, color: string): Promise<unknown> {
  return apiClient.createIdentityGroup(guildId, { name, color });
}

export function updateIdentityGroup(guildId: string, group: IdentityGroup, name: string, color: string): Promise<unknown> {
  return apiClient.updateIdentityGroup(guildId, String(group.id), { name, color });
}

// A failure is only logged: the list is loaded again either way.
export async function deleteIdentityGroup(guildId: string, group: IdentityGroup): Promise<void> {
  try {
    await apiClient.deleteIdentityGroup(guildId, String(group.id));
  } catch (error) {
    console.error('Failed to delete identity group:', error);
  }
}

export function reorderIdentityGroups(guildId: string, groups: readonly IdentityGroup[]): Promise<unknown> {
  return apiClient.reorderIdentityGroups(guildId, groups.map((g) => String(g.id)));
}
