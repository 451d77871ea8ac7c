// Turning a message's text into what the list draws: file links, mention chips, times.
import type { ReactNode } from 'react';
import type { Mention } from '../core/store';

export interface FileLink {
  name: string;
  url: string;
  isImage: boolean;
}

export interface MentionableMember {
  id: string;
  name: string;
}

const FILE_LINK = /\[文件:\s*([^\]]+)\]\(([^)]+)\)/g;
const IMAGE_NAME = /\.(png|jpg|jpeg|gif|webp|svg|bmp)$/i;
const MENTION_TOKEN = /@([\u4e00-\u9fffA-Za-z0-9_-]+)/g;

export function extractFileLinks(content: string): { text: string; files: FileLink[] } {
  const files: FileLink[] = [];
  const stripped = content.replace(FILE_LINK, (_match, name: string, url: string) => {
    files.push({ name, url, isImage: IMAGE_NAME.test(name) });
    return '';
  });
  return { text: stripped.replace(/\n{3,}/g, '\n\n').trim(), files };
}

let timeFormat: Intl.DateTimeFormat | null = null;

export function formatMessageTime(timestamp: number): string {
  const date = new Date(timestamp);
  timeFormat ??= new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit' });
  const time = timeFormat.format(date);
  return `${date.getMonth() + 1}/${date.getDate()} ${time}`;
}

function chip(key: string, member: MentionableMember | { id: string; name: string }): ReactNode {
  return (
    <span key={key} className="mention-chip" data-member-id={member.id}>
      @{member.name}
    </span>
  );
}

function sameToken(member: MentionableMember, token: string): boolean {
  return member.name.toLowerCase() === token.toLowerCase() || member.id === token;
}

export function renderMentions(
  text: string,
  members: MentionableMember[],
  mentionedIds: string[] = [],
  mentions: Mention[] = [],
): ReactNode {
  if (!text) return text;
  const pieces: ReactNode[] = [];

  if (mentions.length > 0) {
    let at = 0;
    [...mentions]
      .sort((a, b) => a.offset - b.offset)
      .forEach((mention, i) => {
        if (mention.offset > at) pieces.push(text.slice(at, mention.offset));
        const known = members.find((m) => m.id === mention.userId);
        pieces.push(chip(`m${i}`, { id: mention.userId, name: known?.name ?? mention.name }));
        at = mention.offset + mention.length;
      });
    if (at < text.length) pieces.push(text.slice(at));
    return pieces;
  }

  let at = 0;
  let next = 0; // the next entry of mentionedIds not yet consumed
  let i = 0;
  for (const match of text.matchAll(MENTION_TOKEN)) {
    const token = match[1];
    const start = match.index ?? 0;
    let found: MentionableMember | undefined;
    if (mentionedIds.length > 0) {
      const candidate = next < mentionedIds.length ? members.find((m) => m.id === mentionedIds[next]) : undefined;
      if (candidate && sameToken(candidate, token)) {
        found = candidate;
        next += 1;
      } else {
        found = members.find((m) => mentionedIds.includes(m.id) && sameToken(m, token));
      }
    }
    if (!found) {
      const lower = token.toLowerCase();
      found = members.find((m) => m.name.toLowerCase() === lower) ?? members.find((m) => m.id === token);
    }
    if (!found) continue;
    if (start > at) pieces.push(text.slice(at, start));
    pieces.push(chip(`t${i++}`, found));
    at = start + match[0].length;
  }
  if (pieces.length === 0) return text;
  if (at < text.length) pieces.push(text.slice(at));
  return pieces;
}
