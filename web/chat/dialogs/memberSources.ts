// The user's friends and bots as the member pickers list them.
import { apiClient } from '../../core/api';
import { recover, type Scope } from '../../core/session';

export interface FriendRow {
  userId: string;
  username: string;
  avatar?: string;
}

export interface PickerBot {
  bot_id: string;
  name: string;
  avatar?: string;
}

export interface DeviceGroup {
  deviceId: string;
  deviceName: string;
  machineStatus: string;
  bots: PickerBot[];
  isLocal: boolean;
}

function firstText(...values: unknown[]): string | undefined {
  for (const v of values) if (v !== undefined && v !== null && v !== '') return String(v);
  return undefined;
}

/** Friend rows of a `getFriends` answer: one per id, "Unknown" without a name. */
export function toFriendRows(answer: unknown): FriendRow[] {
  if (!Array.isArray(answer)) return [];
  const seen = new Set<string>();
  const rows: FriendRow[] = [];
  for (const row of answer as Record<string, any>[]) {
    const user = row?.user as Record<string, any> | undefined;
    const id = firstText(user?.id, row?.friendship_id, row?.id, row?.userId);
    if (!id || seen.has(id)) continue;
    seen.add(id);
    rows.push({
      userId: id,
      username: user?.username || row.username || 'Unknown',
      avatar: user?.avatar || row.avatar || undefined,
    });
  }
  return rows;
}

/** Device groups of a `getBots` answer, this machine's device first. */
export function toDeviceGroups(answer: unknown, machineHash: string): DeviceGroup[] {
  const devices = (answer as { devices?: unknown } | null)?.devices;
  if (!Array.isArray(devices)) return [];
  const groups = (devices as Record<string, any>[]).map((d) => ({
    deviceId: d.device_id,
    deviceName: d.device_name || '未命名设备',
    machineStatus: d.machine_status || 'unknown',
    bots: (Array.isArray(d.bots) ? d.bots : []).map((b: Record<string, any>) => ({
      bot_id: b.bot_id,
      name: b.name,
      avatar: b.avatar_url,
    })),
    isLocal: d.device_id === machineHash,
  }));
  const local = groups.filter((g) => g.isLocal);
  return [...local, ...groups.filter((g) => !g.isLocal)];
}

export interface PickerSources {
  friends: FriendRow[];
  devices: DeviceGroup[];
}

export const NO_SOURCES: PickerSources = { friends: [], devices: [] };

// What one loading brought: null for a list that could not be loaded (the dialog keeps the one
// it showed before).
export type LoadedSources = { [K in keyof PickerSources]: PickerSources[K] | null };

export function withLoaded(before: PickerSources, loaded: LoadedSources): PickerSources {
  return { friends: loaded.friends ?? before.friends, devices: loaded.devices ?? before.devices };
}

// The user's friends and bots, asked in the dialog opening's scope. An opening that ended
// meanwhile rejects, so nothing of it is shown.
export async function loadPickerSources(opening: Scope, userId: string, machineHash: string): Promise<LoadedSources> {
  const api = apiClient.in(opening);
  const friends = await recover(api.getFriends(userId).then(toFriendRows), (error) => {
    console.error('Failed to load friends:', error);
    return null;
  });
  const devices = await recover(
    api.getBots(userId).then((answer) => toDeviceGroups(answer, machineHash)),
    (error) => {
      console.error('Failed to load bots:', error);
      return null;
    },
  );
  return { friends, devices };
}
