// The user's friends and bots as the member pickers list them.
import { apiClient } from '../../core/api';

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

export async function loadFriendRows(userId: string): Promise<FriendRow[]> {
  return toFriendRows(await apiClient.getFriends(userId));
}

export async function loadDeviceGroups(userId: string, machineHash: string): Promise<DeviceGroup[]> {
  return toDeviceGroups(await apiClient.getBots(userId), machineHash);
}
