import { useEffect, useRef, useState } from 'react';
import { CheckCircle2, UserPlus, XCircle } from 'lucide-react';
import { useAppStore, type AppNotification } from '../core/store';
import { BusyButton, Modal, Z_ORDER } from './ui';
import { failureText } from '../core/failure';
import { answerFriendRequest, takeNewConversations } from './friendRequestRoad';
import { absoluteUrl } from '../core/absoluteUrl';
import { markRequestAnswered } from './notificationInbox';
import { useBusy } from '../core/busy';
import './notifications.css';

export const REMOVE_AFTER_ANSWER_MS = 1_500;

export interface FriendRequestDialogProps {
  notification: AppNotification;
  onClose: () => void;
  onRemove: (notificationId: string) => void;
}

let dateTimeFormat: Intl.DateTimeFormat | null = null;

// The platform's own local date and time, as toLocaleString() writes it.
export function localDateTime(value: unknown): string {
  if (value === undefined || value === null || value === '') return '';
  const date = new Date(value as string | number);
  if (Number.isNaN(date.getTime())) return String(value);
  dateTimeFormat ??= new Intl.DateTimeFormat(undefined, {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  });
  return dateTimeFormat.format(date);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

export function NotificationAvatar({ name, avatar, size = 40 }: { name: string; avatar?: string; size?: number }) {
  if (avatar) return <img className="notice-avatar" style={{ width: size, height: size }} src={absoluteUrl(avatar)} alt="" />;
  return (
    <span className="notice-avatar notice-avatar-letter" style={{ width: size, height: size }}>
      {name ? name[0].toUpperCase() : '?'}
    </span>
  );
}

export function FriendRequestDialog({ notification, onClose, onRemove }: FriendRequestDialogProps) {
  const user = useAppStore((s) => s.serverUser);
  // 同意 and 拒绝 answer the one request: while either runs, both wait.
  const answering = useBusy();
  const [result, setResult] = useState<{ kind: 'success' | 'error'; text: string } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Set once the service took the answer: the request leaves the list, at the latest when the
  // dialog closes, and is never answered again.
  const answered = useRef(false);
  const open = useRef(true);
  const remove = useRef(onRemove);
  remove.current = onRemove;

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      if (answered.current) remove.current(notification.id);
    };
  }, [notification.id]);

  if (!user) return null;
  const data = notification.data ?? {};
  const fromName = text(data.from_user_name);
  const isRequest = notification.type === 'friend_request';
  const message = text(data.message);

  const answer = async (accept: boolean) => {
    if (answered.current) return;
    const requestId = text(data.request_id);
    try {
      await answerFriendRequest(requestId, user.id, accept);
      markRequestAnswered(notification);
      answered.current = true;
      if (!open.current) remove.current(notification.id);
      setResult({ kind: 'success', text: accept ? `已添加 ${fromName} 为好友` : '已拒绝好友请求' });
      if (accept) await takeNewConversations(user.id);
      if (open.current) {
        timer.current = setTimeout(() => {
          timer.current = null;
          answered.current = false;
          remove.current(notification.id);
        }, REMOVE_AFTER_ANSWER_MS);
      }
    } catch (error) {
      const text = failureText(error instanceof Error ? error : null, '操作失败');
      if (text) setResult({ kind: 'error', text });
    }
  };

  return (
    <Modal
      isOpen
      onClose={onClose}
      width={420}
      layer={Z_ORDER.dialog}
      testId="friend-request-dialog"
      className="friend-dialog"
      label="好友请求"
      title={
        <>
          <UserPlus size={18} />
          好友请求
        </>
      }
      footer={
        isRequest && !result ? (
          <>
            <BusyButton className="ui-button ui-button-primary" busy={answering} showFailure={false} onPress={() => answer(true)}>
              同意
            </BusyButton>
            <BusyButton className="ui-button" busy={answering} showFailure={false} onPress={() => answer(false)}>
              拒绝
            </BusyButton>
          </>
        ) : undefined
      }
    >
      <NotificationAvatar name={fromName} avatar={text(data.from_user_avatar) || undefined} size={56} />
      <div className="friend-dialog-name">{fromName}</div>
      <div className="friend-dialog-id">ID: {text(data.from_user_id)}</div>
      <div className="friend-dialog-time">{localDateTime(data.created_at)}</div>
      {message && <div className="friend-dialog-message">{message}</div>}
      {result && (
        <div className={`friend-dialog-result ${result.kind}`} data-testid="friend-dialog-result">
          {result.kind === 'success' ? <CheckCircle2 size={16} /> : <XCircle size={16} />}
          {result.text}
        </div>
      )}
    </Modal>
  );
}
