// Finds a user of the chat service by name or id and sends a friend request; lists the requests
// sent from here and lets the user withdraw them.
import { useEffect, useRef, useState } from 'react';
import { Check, CircleAlert, Search, UserPlus } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { useOpeningScope } from '../../core/session';
import { apiClient } from '../../core/api';
import { errorMessage, failureNotice, failureText } from '../../core/failure';
import { imageUrl } from '../sidebar/sidebarModel';
import { BusyButton, Modal, Z_ORDER } from '../ui';
import { useBusy } from '../../core/busy';
import './dialogs.css';

export interface AddFriendDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

interface FoundUser {
  id: string;
  name: string;
  avatar?: string;
}

interface SentRequest {
  id: string;
  to_user_id: string;
  to_user_name: string;
  to_user_avatar?: string;
  message: string;
  created_at: string;
}

export const GREETING_LIMIT = 100;
export const SENT_NOTICE_MS = 3000;


// The id of the request the service created, when its answer names one.
function requestIdOf(answer: unknown): string | undefined {
  const record = answer as { id?: unknown; data?: { id?: unknown } } | null;
  const id = record?.id ?? record?.data?.id;
  return id === undefined || id === null || id === '' ? undefined : String(id);
}

function Avatar({ name, avatar, size }: { name: string; avatar?: string; size: number }) {
  return (
    <div className="dlg-avatar" style={{ width: size, height: size }}>
      {avatar ? <img src={imageUrl(avatar)} alt="" /> : name.charAt(0).toUpperCase() || '?'}
    </div>
  );
}

export function AddFriendDialog({ isOpen, onClose }: AddFriendDialogProps) {
  const [query, setQuery] = useState('');
  const [result, setResult] = useState<FoundUser | null>(null);
  const [sent, setSent] = useState<SentRequest[]>([]);
  const [greeting, setGreeting] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [sentNotice, setSentNotice] = useState(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const opening = useOpeningScope(isOpen, 'add-friend dialog');
  // Enter in the search field and the search button start the one search.
  const searching = useBusy();

  useEffect(() => () => clearTimeout(noticeTimer.current), []);

  const search = async () => {
    if (!query.trim()) return;
    const api = apiClient.in(opening());
    setError(null);
    setResult(null);
    try {
      // Answered only into this opening of the dialog.
      const users = await api.searchUsers(query);
      if (Array.isArray(users) && users.length > 0) {
        const first = users[0];
        setResult({ id: first.id, name: first.username, avatar: first.avatar || undefined });
      } else {
        setError('未找到该用户');
      }
    } catch (e) {
      const text = failureNotice(e, '搜索失败，请重试');
      if (!text) return;
      console.error('Search failed:', e);
      setError(text);
    }
  };

  const send = async () => {
    if (!result) return;
    const target = result;
    const api = apiClient.in(opening());
    setError(null);
    try {
      const answer = await api.sendFriendRequest(target.id, greeting);
      const now = Date.now();
      setSentNotice(true);
      setResult(null);
      setQuery('');
      setGreeting('');
      setSent((list) => [
        ...list,
        {
          id: requestIdOf(answer) ?? String(now),
          to_user_id: target.id,
          to_user_name: target.name,
          to_user_avatar: target.avatar,
          message: greeting,
          created_at: new Date(now).toISOString(),
        },
      ]);
      clearTimeout(noticeTimer.current);
      noticeTimer.current = setTimeout(() => setSentNotice(false), SENT_NOTICE_MS);
    } catch (e) {
      const shown = failureText(e, '发送请求失败，请重试');
      if (!shown) return;
      console.error('Send request failed:', e);
      const text = errorMessage(e) ?? '';
      setError(text.includes('already exists') || text.includes('已存在') ? '已发送过好友请求，请等待对方通过' : shown);
    }
  };

  const withdraw = async (entry: SentRequest) => {
    const user = useAppStore.getState().serverUser;
    if (!user) return;
    try {
      await apiClient.in(opening()).cancelFriendRequest(entry.id, user.id);
      setSent((list) => list.filter((r) => r.id !== entry.id));
    } catch (e) {
      const text = failureNotice(e, '取消请求失败，请重试');
      if (!text) return;
      console.error('Cancel request failed:', e);
      setError(text);
    }
  };

  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      width={420}
      layer={Z_ORDER.dialog}
      testId="add-friend"
      title={
        <>
          <UserPlus size={18} />
          <span>添加好友</span>
        </>
      }
    >
      <div className="dlg-search">
        <Search size={14} />
        <input
          className="ui-input"
          placeholder="输入用户名或ID搜索"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') searching.press(search);
          }}
        />
      </div>
      <BusyButton
        className="ui-button ui-button-primary ui-button-wide"
        busy={searching}
        busyText="搜索中..."
        disabled={!query.trim()}
        onPress={search}
      >
        <Search size={14} />
        搜索
      </BusyButton>
      {result && (
        <>
          <div className="dlg-card" data-testid="friend-result">
            <Avatar name={result.name ?? ''} avatar={result.avatar} size={56} />
            <div className="dlg-card-text">
              <div className="dlg-name">{result.name}</div>
              <div className="dlg-muted">ID: {result.id}</div>
            </div>
            <BusyButton className="ui-button ui-button-primary" busyText="发送中..." spinner={false} onPress={send}>
              添加
            </BusyButton>
          </div>
          <label className="ui-label">添加附言（可选）</label>
          <textarea
            className="ui-input"
            rows={2}
            placeholder="你好，我想添加你为好友..."
            value={greeting}
            onChange={(e) => setGreeting(e.target.value.slice(0, GREETING_LIMIT))}
          />
          <div className="dlg-counter">
            {greeting.length}/{GREETING_LIMIT}
          </div>
        </>
      )}
      {sentNotice && (
        <div className="dlg-ok-line">
          <Check size={14} />
          好友请求已发送！
        </div>
      )}
      {error && (
        <div className="ui-error">
          <CircleAlert size={14} />
          {error}
        </div>
      )}
      {sent.length > 0 && (
        <>
          <div className="dlg-divider">已发送的请求</div>
          {sent.map((entry) => (
            <div key={entry.id} className="dlg-row" data-testid="sent-request">
              <Avatar name={entry.to_user_name ?? ''} avatar={entry.to_user_avatar} size={40} />
              <div className="dlg-card-text">
                <div className="dlg-name">{entry.to_user_name}</div>
                <div className="dlg-muted">ID: {entry.to_user_id}</div>
              </div>
              <BusyButton className="ui-button" onPress={() => withdraw(entry)}>
                取消
              </BusyButton>
            </div>
          ))}
        </>
      )}
    </Modal>
  );
}
