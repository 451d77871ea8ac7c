// Agent sessions: the key the gateway keeps a session under and the text of its messages.
import { isRecord } from '../values';

const AGENT_PREFIXES = ['openclaw/', 'openclaw-'];

// The agent a binding's id names at the gateway: the id without its "openclaw/" or "openclaw-"
// prefix.
export function gatewayAgentId(agentId: string): string {
  const prefix = AGENT_PREFIXES.find((p) => agentId.startsWith(p));
  return prefix ? agentId.slice(prefix.length) : agentId;
}

// "agent:<agent>:<user>", the agent as gatewayAgentId names it, in lower case: the gateway keeps
// the session under that key and names it so in its frames.
export function sessionKeyFor(agentId: string, user: string): string {
  return `agent:${gatewayAgentId(agentId)}:${user}`.toLowerCase();
}

// A turn of somebody other than the bot's owner runs in the bot's guest agent, "<agent>-guest",
// which the native side gives every agent: the gateway offers it only the guest tool allow-list,
// inside a workspace of its own. An id that leaves no room for the suffix has no guest agent.
export const GUEST_AGENT_SUFFIX = '-guest';
export const MAX_AGENT_ID_LENGTH = 64;

export function guestAgentOf(agentId: string): string | null {
  const guest = `${gatewayAgentId(agentId)}${GUEST_AGENT_SUFFIX}`.toLowerCase();
  return guest.length > MAX_AGENT_ID_LENGTH ? null : guest;
}

// The session a turn runs in: the bot's agent's for its owner, its guest agent's for anybody else.
export function turnSessionKey(agentId: string, user: string, restricted: boolean): string {
  if (!restricted) return sessionKeyFor(agentId, user);
  const guest = guestAgentOf(agentId);
  if (guest === null) throw new Error(`agent ${agentId} has no guest agent: its id is too long`);
  return sessionKeyFor(guest, user);
}

// The text of a session message: a bare text, its text parts joined, or a {text} object.
export function sessionMessageText(payload: unknown): string {
  const message = isRecord(payload) ? payload.message : undefined;
  const content = isRecord(message) ? message.content : undefined;
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    const joined = content
      .map((part) => (isRecord(part) && part.type === 'text' && typeof part.text === 'string' ? part.text : ''))
      .join('');
    if (joined === '' && content.length === 1 && isRecord(content[0]) && typeof content[0].text === 'string') {
      return content[0].text;
    }
    return joined;
  }
  if (isRecord(content) && typeof content.text === 'string') return content.text;
  return '';
}
