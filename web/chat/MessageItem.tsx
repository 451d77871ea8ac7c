import type { MouseEvent } from 'react';
import { Reply } from 'lucide-react';
import { useAppStore, type ChatMessage } from '../core/store';
import { isNative, openUrl } from '../core/native';
import { LetterAvatar } from './LetterAvatar';
import { extractFileLinks, formatMessageTime, renderMentions, type FileLink } from './messageText';
import { absoluteUrl } from '../core/absoluteUrl';
import { fetchLinkedFile } from './messageRoad';
import { isSessionEnded } from '../core/session';
import './messageList.css';

export const SYSTEM_SENDER_ID = '000000';

export interface MessageItemProps {
  message: ChatMessage;
  avatarUrl?: string | null;
  onContextMenu: (event: MouseEvent, message: ChatMessage) => void;
  onImageClick: (url: string, name: string) => void;
}

export function isBotMessage(message: ChatMessage): boolean {
  return message.senderType === 'bot' || message.isBot === true;
}

/** Only http and https links of a message are fetched or opened. */
export function isWebUrl(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

// Outside the page: the desktop's opener in the program, else a new window that gets no
// handle back to this page.
async function openOutside(url: string): Promise<void> {
  if (isNative()) {
    try {
      await openUrl(url);
    } catch (e) {
      console.error('[MessageItem] Failed to open file link:', e);
    }
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

// Saves the file under its own name; when the data can't be fetched the URL opens instead.
async function downloadFile(url: string, name: string): Promise<void> {
  if (!isWebUrl(url)) {
    console.warn('[MessageItem] Not opening a file link that is not http(s):', url);
    return;
  }
  try {
    const objectUrl = URL.createObjectURL(await fetchLinkedFile(url));
    const link = document.createElement('a');
    link.href = objectUrl;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    URL.revokeObjectURL(objectUrl);
  } catch (e) {
    // A download its sign-in outlived neither saves nor opens anything.
    if (!isSessionEnded(e)) await openOutside(url);
  }
}

function Attachment({ file, onImageClick }: { file: FileLink; onImageClick: MessageItemProps['onImageClick'] }) {
  const url = absoluteUrl(file.url);
  if (file.isImage) {
    return (
      <button type="button" className="message-image" onClick={() => onImageClick(url, file.name)}>
        <img src={url} alt={file.name} />
        <span className="message-image-overlay">点击查看大图</span>
      </button>
    );
  }
  return (
    <button type="button" className="message-file" onClick={() => void downloadFile(url, file.name)}>
      <span className="message-file-icon">📄</span>
      <span className="message-file-name">{file.name}</span>
      <span className="message-file-hint">点击下载</span>
    </button>
  );
}

export function MessageItem({ message, avatarUrl, onContextMenu, onImageClick }: MessageItemProps) {
  const members = useAppStore((s) => s.members);
  const setQuotedMessage = useAppStore((s) => s.setQuotedMessage);

  if (message.senderId === SYSTEM_SENDER_ID) {
    return (
      <div className="message-notice" data-testid="message-notice">
        <span>💬</span> {message.content}
      </div>
    );
  }

  const bot = isBotMessage(message);
  const failed = message.status === 'failed';
  const pending = message.status === 'pending';
  const { text, files } = extractFileLinks(message.content);
  const rowClass = ['message-row', pending && 'pending', failed && 'failed', message.isPinned && 'pinned']
    .filter(Boolean)
    .join(' ');

  return (
    <div
      className={rowClass}
      data-testid="message-row"
      data-message-id={message.id}
      onContextMenu={(e) => {
        e.preventDefault();
        onContextMenu(e, message);
      }}
    >
      <div className="message-avatar">
        {avatarUrl ? (
          <img src={absoluteUrl(avatarUrl)} alt="" />
        ) : (
          <LetterAvatar name={message.senderName || message.senderId} />
        )}
      </div>
      <div className="message-main">
        {message.quotedId && <div className="message-quote-line">回复的消息内容...</div>}
        <div className="message-header">
          {message.isPinned && <span className="message-pin">📌</span>}
          <span className="message-sender" style={bot ? { color: '#DAA360' } : undefined}>
            {message.senderName}
          </span>
          <span className="message-time">{formatMessageTime(message.timestamp)}</span>
          {pending && <span className="message-state">发送中...</span>}
          {failed && <span className="message-state message-failed">❌ 发送失败</span>}
        </div>
        <div className={failed ? 'message-body message-failed' : 'message-body'}>
          {text && renderMentions(text, members, message.mentionedIds ?? [], message.mentions ?? [])}
          {files.map((file, i) => (
            <Attachment key={i} file={file} onImageClick={onImageClick} />
          ))}
        </div>
      </div>
      <button type="button" className="message-reply" title="回复" onClick={() => setQuotedMessage(message)}>
        <Reply size={16} />
      </button>
    </div>
  );
}
