// Rules shared by the bot manager and its creation and import dialogs.
import { pinyin } from 'pinyin-pro';
import { safeLocalStorage } from '../../core/store/safeLocalStorage';
import { absoluteUrl } from '../../core/absoluteUrl';
import { GUEST_AGENT_SUFFIX, MAX_AGENT_ID_LENGTH, guestAgentOf } from '../../core/gateway/sessions';
import type { AgentBotBindings, BotBinding, BotDevice, DeviceGroup, UserBot } from './types';

// A new agent's id leaves room for its guest's "-guest".
const MAX_NEW_AGENT_ID_LENGTH = MAX_AGENT_ID_LENGTH - GUEST_AGENT_SUFFIX.length;
export const CURRENT_DEVICE = '__current__';
export const AGENT_PREFIX = 'openclaw/';
export const AGENT_ID_ERROR = 'Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64';
// The native registration's refusal of the same ids.
export const NO_GUEST_ROOM_ERROR = 'Agent ID 最长 58，且不能以 -guest 结尾（-guest 留给机器人接待访客的 agent）';
export const BIND_FAILED_TEXT = '机器人已创建，但 agent 绑定失败。请稍后在「绑定openclaw agent」中手动绑定。';

// A picture as absoluteUrl shows it, but a local "data:" URL as it is.
export function displayLocalAvatar(value: string | undefined | null): string {
  if (!value) return '';
  return value.startsWith('data:') ? value : absoluteUrl(value);
}

export function botDisplayName(name: string | undefined | null): string {
  return name ? name : '未命名';
}

// The key that stands for this machine in a load: the given hash, else the stored one.
export function currentDeviceKey(machineHash?: string | null): string {
  if (machineHash) return machineHash;
  const stored = safeLocalStorage.getItem('machine_hash');
  return typeof stored === 'string' && stored !== '' ? stored : CURRENT_DEVICE;
}

export interface BotListing {
  allBots: UserBot[];
  groups: DeviceGroup[];
  deviceOf: Record<string, string>;
}

// The service's device list as the manager shows it: one group per device, this machine first.
export function groupDevices(devices: BotDevice[], key: string): BotListing {
  const allBots: UserBot[] = [];
  const groups: DeviceGroup[] = [];
  const deviceOf: Record<string, string> = {};
  for (const device of devices) {
    const bots = device.bots ?? [];
    allBots.push(...bots);
    const deviceId = device.device_id || key;
    const isCurrent = deviceId === key || deviceId === CURRENT_DEVICE;
    const deviceName = isCurrent ? `本机 · ${device.device_name ?? ''}` : device.device_name || '其他设备';
    groups.push({ deviceId, deviceName, isCurrent, machineStatus: device.machine_status, bots });
  }
  const sorted = [...groups.filter((g) => g.isCurrent), ...groups.filter((g) => !g.isCurrent)];
  for (const group of sorted) for (const bot of group.bots) deviceOf[bot.bot_id] = group.deviceId;
  return { allBots, groups: sorted, deviceOf };
}

export function newestFirst(bots: UserBot[]): UserBot[] {
  const time = (bot: UserBot) => {
    const t = bot.create_time ? Date.parse(bot.create_time) : NaN;
    return Number.isNaN(t) ? -Infinity : t;
  };
  return [...bots].sort((a, b) => time(b) - time(a));
}

// A binding counts for this machine when it names an agent and no other device.
export function bindingCounts(binding: BotBinding | undefined | null, key: string): binding is BotBinding & { agent_id: string } {
  if (!binding || binding.bound !== true || !binding.agent_id) return false;
  const device = binding.device_id;
  return !device || device === key || device === CURRENT_DEVICE;
}

export function addBinding(map: AgentBotBindings, bot: UserBot, agentAccount: string): void {
  map[agentAccount] = { bot_id: bot.bot_id, bot_name: botDisplayName(bot.name), bot_avatar: bot.avatar_url || bot.avatar };
}

export function stripAgentPrefix(agentId: string): string {
  return agentId.startsWith(AGENT_PREFIX) ? agentId.slice(AGENT_PREFIX.length) : agentId;
}

export function agentAccountOf(id: string): string {
  return id.startsWith(AGENT_PREFIX) ? id : AGENT_PREFIX + id;
}

// A letter or digit, then up to 63 letters, digits, "_" or "-".
export function isValidAgentId(id: string): boolean {
  return /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/.test(id);
}

// A new agent's id leaves room for its guest agent "<id>-guest" and is not itself of that form,
// so it never takes the place of another bot's guest agent.
export function leavesGuestRoom(id: string): boolean {
  return guestAgentOf(id) !== null && !id.toLowerCase().endsWith(GUEST_AGENT_SUFFIX);
}

// What the agent id field keeps of a typed text.
export function sanitizeAgentId(input: string): string {
  return input.replace(/[^A-Za-z0-9_-]/g, '');
}

export function defaultIdentity(name: string): string {
  return `# IDENTITY.md - ${name}\n\n- **Name:** ${name}\n`;
}

// The identity text with the bot's name in its name line.
export function composeIdentity(text: string, name: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return defaultIdentity(name);
  const nameLine = `- **Name:** ${name}`;
  const existing = /^- \*\*Name:\*\*.*$/m;
  if (existing.test(trimmed)) return trimmed.replace(existing, () => nameLine);
  const heading = /^[ \t]*#[^\r\n]*\r?\n\r?\n/.exec(trimmed);
  if (heading) {
    const end = heading[0].length;
    return trimmed.slice(0, end) + nameLine + '\n' + trimmed.slice(end);
  }
  return `${nameLine}\n\n${trimmed}`;
}

// An agent id made from a bot's name: Chinese characters as toneless pinyin, "v" for ü.
export function agentIdFromName(name: string): string {
  if (!name) return '';
  const items = pinyin(name, { toneType: 'none', v: true, type: 'array' });
  return items.join('').toLowerCase().replace(/[^a-z0-9_-]/g, '');
}

const IDENTITY_NAME_PATTERNS = [
  /^-[ \t]+\*\*Name:\*\*[ \t]*(.*)$/m,
  /^-[ \t]+\*\*名字:\*\*[ \t]*(.*)$/m,
  /^\*\*Name:\*\*[ \t]*(.*)$/m,
  /^\*\*名字:\*\*[ \t]*(.*)$/m,
  /^name:[ \t]*(.*)$/im,
  /^名字:[ \t]*(.*)$/m,
];

// The name an IDENTITY.md gives, "" when it gives none.
export function extractIdentityName(text: string): string {
  if (!text) return '';
  for (const pattern of IDENTITY_NAME_PATTERNS) {
    const match = pattern.exec(text);
    if (match) return match[1].trim();
  }
  return '';
}

// The id itself when no local agent has it (ids compare without letter case, as the gateway's
// do), else the first free one with a number after it, as long as a new agent's id may be.
export function freeAgentId(id: string, taken: ReadonlySet<string>): string {
  if (!id || !taken.has(id.toLowerCase())) return id;
  for (let n = 2; ; n++) {
    const suffix = String(n);
    const candidate = id.slice(0, MAX_NEW_AGENT_ID_LENGTH - suffix.length) + suffix;
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
}
