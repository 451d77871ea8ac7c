// The store's record of a community, built the same way by every loader from the service's answer.
import type { ChannelEntry, Server } from '../store/types';

/** The acting level the service sends, as a number or as numeric text; undefined otherwise. */
export function levelOf(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return undefined;
}

/** A community record from the service's community entry and its channels (already normalised). */
export function communityRecord(community: Record<string, unknown>, channels: ChannelEntry[]): Server {
  const level = levelOf(community.permission_level);
  return {
    id: String(community.id),
    name: typeof community.name === 'string' ? community.name : '',
    icon: typeof community.avatar === 'string' ? community.avatar : '',
    owner_id: String(community.owner_id ?? ''),
    role: typeof community.role === 'string' ? community.role : '',
    ...(level === undefined ? {} : { permission_level: level }),
    ...(typeof community.description === 'string' ? { description: community.description } : {}),
    channels,
  };
}
