// Finds a user of the chat service by name or id and sends a friend request; lists the requests
// sent from here and lets the user withdraw them.
import { useEffect, useRef, useState } from 'react';
import { Check, CircleAlert, Search, UserPlus } from 'lucide-react';
import { useOpeningScope } from '../../core/session';
import { searchUser, sendFriendRequest, withdrawRequest, type FoundUser, type SentRequest } from './addFriendRoad';
import { errorMessage, failureNotice, failureText } from '../../core/failure';
import { imageUrl } from '../sidebar/sidebarModel';
import { BusyButton, Modal, Z_ORDER } from '../ui';
import { useBusy } from '../../core/busy';
import './dialogs.css';

export interface AddFriendDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

export const GREETING_LIMIT = 100;
export const SENT_NOTICE_MS = 3000;

function Avatar({ name, avatar, size }: { name: string; avatar?: string; size: number }) {
  return (
    <div className="dlg-avatar" style={{ width: size, height: size }}>
      {avatar ? <img src={imageUrl(avatar)} alt="" /> : name.charAt(0).toUpperCase() || '?'}
    </div>
  );
}

function FoundCard({ user, greeting, onGreeting, onAdd }: { user: FoundUser; greeting: string; onGreeting: (text: string) => void; onAdd: () => Promise<void> }) {
  return (
    <>
      <div className="dlg-card" data-testid="friend-result">
        <Avatar name={user.name ?? ''} avatar={user.avatar} size={56} />
        <div className="dlg-card-text">
          <div className="dlg-name">{user.name}</div>
          <div className="dlg-muted">ID: {user.id}</div>
        </div>
        <BusyButton className="ui-button ui-button-primary" busyText="发送中..." spinner={false} onPress={onAdd}>
          添加
        </BusyButton>
      </div>
      <label className="ui-label">添加附言（可选）</label>
      <textarea className="ui-input" rows={2} placeholder="你好，我想添加你为好友..." value={greeting} onChange={(e) => onGreeting(e.target.value.slice(0, GREETING_LIMIT))} />
      <div className="dlg-counter">
        {greeting.length}/{GREETING_LIMIT}
      </div>
    </>
  );
}

function SentList({ sent, onWithdraw }: { sent: SentRequest[]; onWithdraw: (entry: SentRequest) => Promise<void> }) {
  return (
    <>
      <div className="dlg-divider">已发送的请求</div>
      {sent.map((entry) => (
        <div key={entry.id} className="dlg-row" data-testid="sent-request">
          <Avatar name={entry.to_user_name ?? ''} avatar={entry.to_user_avatar} size={40} />
          <div className="dlg-card-text">
            <div className="dlg-name">{entry.to_user_name}</div>
            <div className="dlg-muted">ID: {entry.to_user_id}</div>
          </div>
          <BusyButton className="ui-button" onPress={() => onWithdraw(entry)}>
            取消
          </BusyButton>
        </div>
      ))}
    </>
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
    const scope = opening();
    setError(null);
    setResult(null);
    try {
      // Answered only into this opening of the dialog.
      const found = await searchUser(scope, query);
      if (found) setResult(found);
      else setError('未找到该用户');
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
    const scope = opening();
    setError(null);
    try {
      const request = await sendFriendRequest(scope, target, greeting);
      setSentNotice(true);
      setResult(null);
      setQuery('');
      setGreeting('');
      setSent((list) => [...list, request]);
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
    try {
      if (!(await withdrawRequest(opening(), entry))) return;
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
      {result && <FoundCard user={result} greeting={greeting} onGreeting={setGreeting} onAdd={send} />}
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
      {sent.length > 0 && <SentList sent={sent} onWithdraw={withdraw} />}
    </Modal>
  );
}
