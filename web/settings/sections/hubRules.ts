// Pure rules of the WeCom and official-account hub.
import { isValidAgentId } from '../bots/botRules';
import { isRecord } from '../../core/values';

export interface ConnectionStatus {
  connected: boolean;
  lifecycle: string;
  lastError: string;
}

export const UNKNOWN_STATUS: ConnectionStatus = { connected: false, lifecycle: 'unknown', lastError: '' };

export const ACCOUNT_ID_ERROR = '账号 ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64';

// The same shape as an agent id: a letter or digit, then up to 63 letters, digits, "_" or "-".
export const isValidAccountId = isValidAgentId;

// The gateway's channel status, bare or wrapped in payload, as a map by account id.
export function parseWecomStatus(answer: unknown): Record<string, ConnectionStatus> {
  let doc: unknown = answer;
  if (isRecord(answer) && !('channelAccounts' in answer) && !('channelOrder' in answer) && 'payload' in answer) doc = answer.payload;
  const accounts = isRecord(doc) && isRecord(doc.channelAccounts) ? doc.channelAccounts.wecom : undefined;
  const map: Record<string, ConnectionStatus> = {};
  if (!Array.isArray(accounts)) return map;
  for (const entry of accounts) {
    if (!isRecord(entry)) continue;
    const running = entry.running === true;
    const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : '');
    const key = text(entry.accountId) || 'default';
    map[key] = {
      connected: running,
      lifecycle: text(entry.lifecycle) || text(entry.healthState) || (running ? 'running' : 'not-running'),
      lastError: text(entry.lastError),
    };
  }
  return map;
}

export type StatusTone = 'green' | 'yellow' | 'grey';

export function statusDisplay(status: ConnectionStatus): { tone: StatusTone; label: string } {
  if (status.connected) return { tone: 'green', label: '已连接' };
  if (status.lifecycle === 'recovering' || status.lifecycle === 'starting') return { tone: 'yellow', label: '连接中…' };
  if (status.lastError) return { tone: 'grey', label: '连接失败' };
  return { tone: 'grey', label: '未连接' };
}

const SHOWN_HEAD = 6;
const SHOWN_TAIL = 4;
// At least this many characters stay hidden between the shown ends.
const HIDDEN_AT_LEAST = 2;

// A secret as the list shows it: never in clear, whatever its length.
export function maskSecret(secret: string): string {
  if (!secret) return '—';
  if (secret.length < SHOWN_HEAD + SHOWN_TAIL + HIDDEN_AT_LEAST) return '已配置';
  return `${secret.slice(0, SHOWN_HEAD)}****${secret.slice(-SHOWN_TAIL)}`;
}
