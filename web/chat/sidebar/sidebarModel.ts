// Pure rules of the community sidebar: the tree rows, the user's level, reordering and look-ups.
import { absoluteUrl } from '../../core/absoluteUrl';
import { communityRecord } from '../../core/community/record';
import type { ChannelEntry, Conversation, Server } from '../../core/store';

export type TreeRow =
  | { kind: 'category'; id: string; name: string }
  | { kind: 'channel'; id: string; name: string; parentId?: string; type: 'group' };

// In the tree, an entry is a category when it carries a channel list, an empty one included.
export function hasChannelList(entry: ChannelEntry): entry is ChannelEntry & { channels: ChannelEntry[] } {
  return Array.isArray(entry.channels);
}

/** Top-level channels in stored order, then each category followed by its channels. */
export function buildTreeRows(server: Server | undefined): TreeRow[] {
  if (!server) return [];
  const top: TreeRow[] = [];
  const categories: TreeRow[] = [];
  for (const entry of server.channels ?? []) {
    if (hasChannelList(entry)) {
      categories.push({ kind: 'category', id: entry.id, name: entry.name });
      for (const child of entry.channels) {
        categories.push({ kind: 'channel', id: child.id, name: child.name, parentId: entry.id, type: 'group' });
      }
    } else {
      top.push({ kind: 'channel', id: entry.id, name: entry.name, type: 'group' });
    }
  }
  return [...top, ...categories];
}

/** The level a community role stands for: owner 5, admin 4, anything else 2. */
export function roleToPermissionLevel(role: string | null | undefined): number {
  if (role === 'owner') return 5;
  if (role === 'admin') return 4;
  return 2;
}

/**
 * The user's level in a community: the level the service sends, else the one its role stands
 * for. The sidebar, the member menu and the permission popup all read it here, so they agree.
 */
export function communityLevel(server: Server | undefined): number {
  if (!server) return 0;
  if (typeof server.permission_level === 'number') return server.permission_level;
  return roleToPermissionLevel(server.role);
}

/** Takes the item at `from` out and inserts it at `to`, the target's index before the removal. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

function findStored(server: Server, id: string): ChannelEntry | undefined {
  for (const entry of server.channels) {
    if (entry.id === id) return entry;
    const inner = entry.channels?.find((c) => c.id === id);
    if (inner) return inner;
  }
  return undefined;
}

/**
 * Rebuilds a community's entries after a channel drag: the channel rows in their new flat order
 * go back into their own category (or the top level), and the categories follow the top-level
 * channels in their stored order.
 */
export function rebuildChannels(server: Server, movedRows: TreeRow[]): ChannelEntry[] {
  const top: ChannelEntry[] = [];
  const byCategory = new Map<string, ChannelEntry[]>();
  for (const row of movedRows) {
    if (row.kind !== 'channel') continue;
    const record = findStored(server, row.id) ?? { id: row.id, name: row.name, type: 'group' };
    if (row.parentId) {
      const list = byCategory.get(row.parentId) ?? [];
      list.push(record);
      byCategory.set(row.parentId, list);
    } else {
      top.push(record);
    }
  }
  const categories = server.channels
    .filter(hasChannelList)
    .map((category) => ({ ...category, channels: byCategory.get(category.id) ?? [] }));
  return [...top, ...categories];
}

/**
 * A community's entries without a deleted category: its channels move out of it to the end of
 * the top level, as the delete confirmation promises, instead of vanishing with it.
 */
export function withoutCategory(server: Server, categoryId: string): ChannelEntry[] {
  const category = server.channels.find((e) => e.id === categoryId && hasChannelList(e));
  if (!category) return server.channels;
  const freed = (category.channels ?? []).map((c) => ({ ...c, category_id: null }));
  const rest = server.channels.filter((e) => e !== category);
  const top = rest.filter((e) => !hasChannelList(e));
  return [...top, ...freed, ...rest.filter(hasChannelList)];
}

/**
 * A community's entries with one channel moved into a category (the top level for the empty
 * id), at the end of it; its record notes the new category.
 */
export function moveToCategory(server: Server, channelId: string, categoryId: string): ChannelEntry[] {
  let moved: ChannelEntry | undefined;
  const without = server.channels
    .filter((e) => {
      if (e.id === channelId && !hasChannelList(e)) {
        moved = e;
        return false;
      }
      return true;
    })
    .map((e) => {
      if (!e.channels?.some((c) => c.id === channelId)) return e;
      moved = e.channels.find((c) => c.id === channelId);
      return { ...e, channels: e.channels.filter((c) => c.id !== channelId) };
    });
  if (!moved) return server.channels;
  const record: ChannelEntry = { ...moved, category_id: categoryId || null };
  const target = categoryId ? without.findIndex((e) => e.id === categoryId && hasChannelList(e)) : -1;
  if (target < 0) return [...without, record];
  return without.map((e, i) => (i === target ? { ...e, channels: [...(e.channels ?? []), record] } : e));
}

/** The first channel the tree draws for a community: top-level ones first, then inside categories. */
export function firstChannelId(server: Server | undefined): string | undefined {
  return buildTreeRows(server).find((r) => r.kind === 'channel')?.id;
}

/** The name of an id in a community: each top-level entry, then that entry's channels. */
export function lookupName(server: Server | undefined, id: string): string | undefined {
  if (!server) return undefined;
  for (const entry of server.channels ?? []) {
    if (entry.id === id) return entry.name;
    const inner = entry.channels?.find((c) => c.id === id);
    if (inner) return inner.name;
  }
  return undefined;
}

/** The category that holds a channel, or the empty text for a top-level one. */
export function parentCategoryId(server: Server | undefined, channelId: string): string {
  if (!server) return '';
  const parent = server.channels.find((e) => e.channels?.some((c) => c.id === channelId));
  return parent?.id ?? '';
}

/** An image path of the chat service shown under its base URL; full URLs unchanged. */
export function imageUrl(path: string | undefined | null): string | undefined {
  return absoluteUrl(path) || undefined;
}

/** Newest activity first; a missing time counts as 0. Stable on equal times. */
export function byNewest<T extends Pick<Conversation, 'lastMessageAt'>>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => (b.lastMessageAt ?? 0) - (a.lastMessageAt ?? 0));
}

/** Keeps a menu of size w×h opened at (x, y) inside the window, with a 10 px margin. */
export function clampMenu(x: number, y: number, w: number, h: number): { x: number; y: number } {
  return {
    x: x + w > window.innerWidth ? window.innerWidth - (w + 10) : x,
    y: y + h > window.innerHeight ? window.innerHeight - (h + 10) : y,
  };
}

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

/** One of the 80 team avatars, "/avatars/team_avatars/<01-08><01-10>.jpg". */
export function randomTeamAvatar(random: () => number = Math.random): string {
  const first = 1 + Math.floor(random() * 8);
  const second = 1 + Math.floor(random() * 10);
  return `/avatars/team_avatars/${twoDigits(first)}${twoDigits(second)}.jpg`;
}

/** The channel ids of every "group" entry, nested lists included at any depth. */
export function groupChannelIds(entries: readonly { id: string; type?: string; channel_type?: string; channels?: unknown }[]): string[] {
  const ids: string[] = [];
  const walk = (list: readonly { id: string; type?: string; channel_type?: string; channels?: unknown }[]) => {
    for (const entry of list) {
      if ((entry.type ?? entry.channel_type) === 'group') ids.push(entry.id);
      if (Array.isArray(entry.channels)) walk(entry.channels as typeof list);
    }
  };
  walk(entries);
  return ids;
}

/** A community record of the store built from the service's community and channel entries. */
export function buildCommunity(community: Record<string, any>, entries: readonly Record<string, any>[]): Server {
  const channels: ChannelEntry[] = entries.map((entry) => {
    const type = entry.type ?? entry.channel_type ?? (Array.isArray(entry.channels) ? 'category' : 'group');
    const normalised: ChannelEntry = { ...entry, type } as ChannelEntry;
    if ('allow_bot_at_members' in entry) normalised.allow_bot_at_members = entry.allow_bot_at_members;
    return normalised;
  });
  return communityRecord(community, channels);
}
