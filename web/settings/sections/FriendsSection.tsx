import { useEffect, useState } from 'react';
import { Ban, MessageSquare, Search, User, UserPlus, Users, UserX } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../../chat/ui';
import { AddFriendDialog } from '../../chat/dialogs/AddFriendDialog';
import { Picture } from '../picture';
import type { BlockedItem, FriendItem } from './friendItems';
import { blockFriend, loadFriendLists, openFriendDM, unblockUser, unfriend as endFriendship } from './friendsRoad';
import { useBusy } from '../../core/busy';
import { failureText } from '../../core/failure';

export { toBlockedItems, toFriendItems, type BlockedItem, type FriendItem } from './friendItems';

export interface FriendCardProps {
  friend: FriendItem;
  onUnfriend: () => Promise<void>;
  onBlock: () => Promise<void>;
}

// Mounted per friend: removal and blocking share the friend's busy state.
export function FriendCard({ friend, onUnfriend, onBlock }: FriendCardProps) {
  const [confirming, setConfirming] = useState(false);
  const change = useBusy();

  const sendDM = async () => {
    try {
      await openFriendDM(friend);
    } catch (e) {
      console.error('[SendDM] Failed:', e);
      window.alert(failureText(e, '发送私信失败，请确认好友关系是否存在'));
    }
  };

  return (
    <div className="friend-card" data-testid="friend-card">
      <span className="friend-picture-wrap">
        <Picture name={friend.username} avatar={friend.avatar} size={96} />
        <span className={`status-dot big ${friend.isOnline ? 'online' : 'offline'}`} />
      </span>
      <div className="settings-row-label">{friend.username}</div>
      <code>{friend.userId || friend.id}</code>
      <div className="settings-row-desc">
        <span className={`status-dot inline ${friend.isOnline ? 'online' : 'offline'}`} /> {friend.isOnline ? '在线' : '离线'}
      </div>
      <div className="friend-actions">
        <BusyButton className="settings-button primary" busyText="创建中..." spinner={false} onPress={sendDM}>
          <MessageSquare size={14} /> 发送私信
        </BusyButton>
        <button type="button" className="settings-button" disabled={change.busy} onClick={() => setConfirming(true)}>
          <UserX size={14} /> {change.busy ? '...' : '解除好友'}
        </button>
        <BusyButton className="settings-button danger" busy={change} busyText="..." spinner={false} onPress={onBlock}>
          <Ban size={14} /> 拉黑
        </BusyButton>
      </div>
      <Modal
        isOpen={confirming}
        onClose={() => setConfirming(false)}
        title="解除好友"
        width={440}
        layer={Z_ORDER.confirmDialog}
        role="alertdialog"
        testId="unfriend-confirm"
        footer={
          <>
            <button type="button" className="ui-button" onClick={() => setConfirming(false)}>
              取消
            </button>
            <button
              type="button"
              className="ui-button ui-button-danger"
              onClick={() => {
                setConfirming(false);
                change.press(onUnfriend);
              }}
            >
              确认解除
            </button>
          </>
        }
      >
        <p>
          确定要解除与 <b>{friend.username}</b> 的好友关系吗？
        </p>
      </Modal>
    </div>
  );
}

export interface BlockedUserCardProps {
  user: BlockedItem;
  onUnblock: () => Promise<void>;
}

export function BlockedUserCard({ user, onUnblock }: BlockedUserCardProps) {
  return (
    <div className="friend-card" data-testid="blocked-card">
      <Picture name={user.username} avatar={user.avatar} size={96} className="blocked" />
      <div className="settings-row-label">{user.username}</div>
      <code>{user.id}</code>
      <div className="settings-row-desc">
        <Ban size={12} /> 已拉黑
      </div>
      <BusyButton className="settings-button" busyText="..." spinner={false} onPress={onUnblock}>
        取消拉黑
      </BusyButton>
    </div>
  );
}

function FriendRows({ friends, searching, selected, onSelect }: { friends: FriendItem[]; searching: boolean; selected: FriendItem | null; onSelect: (f: FriendItem) => void }) {
  if (friends.length === 0) return <div className="settings-row-desc">{searching ? '未找到匹配的好友' : '暂无好友，点击上方按钮添加'}</div>;
  return friends.map((f) => (
    <button key={f.id} type="button" className={selected?.id === f.id ? 'friend-row selected' : 'friend-row'} data-testid="friend-row" onClick={() => onSelect(f)}>
      <span className="friend-picture-wrap">
        <Picture name={f.username} avatar={f.avatar} size={44} className="rounded" />
        <span className={`status-dot ${f.isOnline ? 'online' : 'offline'}`} />
      </span>
      <span>
        <span className="settings-row-label">{f.username}</span>
        <span className="settings-row-desc">{f.userId.slice(0, 6)}</span>
      </span>
    </button>
  ));
}

function BlockedRows({ users, searching, selected, onSelect }: { users: BlockedItem[]; searching: boolean; selected: BlockedItem | null; onSelect: (b: BlockedItem) => void }) {
  if (users.length === 0) return <div className="settings-row-desc">{searching ? '未找到匹配的用户' : '黑名单为空'}</div>;
  return users.map((b) => (
    <button key={b.id} type="button" className={selected?.id === b.id ? 'friend-row selected' : 'friend-row'} data-testid="blocked-row" onClick={() => onSelect(b)}>
      <Picture name={b.username} avatar={b.avatar} size={44} className="rounded blocked" />
      <span>
        <span className="settings-row-label">{b.username}</span>
        <span className="settings-row-desc">已拉黑</span>
      </span>
    </button>
  ));
}

type Tab = 'friends' | 'blocked';

const count = (n: number) => (n > 0 ? `· ${n}` : '');

function FriendsHead(props: { friendCount: number; blockedCount: number; tab: Tab; onAdd: () => void; onTab: (tab: Tab) => void }) {
  const { tab } = props;
  return (
    <>
      <div className="friends-head">
        <h3 className="block-heading">
          <Users size={20} />
          我的好友{props.friendCount > 0 && `(${props.friendCount})`}
        </h3>
        <button type="button" className="settings-button primary" onClick={props.onAdd}>
          <UserPlus size={14} /> 添加好友
        </button>
      </div>
      <div className="segmented">
        <button type="button" className={tab === 'friends' ? 'active' : ''} aria-pressed={tab === 'friends'} onClick={() => props.onTab('friends')}>
          好友 {count(props.friendCount)}
        </button>
        <button type="button" className={tab === 'blocked' ? 'active' : ''} aria-pressed={tab === 'blocked'} onClick={() => props.onTab('blocked')}>
          黑名单 {count(props.blockedCount)}
        </button>
      </div>
    </>
  );
}

export function FriendsSection({ userId }: { userId: string }) {
  const [friends, setFriends] = useState<FriendItem[]>([]);
  const [blocked, setBlocked] = useState<BlockedItem[]>([]);
  const [selectedFriend, setSelectedFriend] = useState<FriendItem | null>(null);
  const [selectedBlocked, setSelectedBlocked] = useState<BlockedItem | null>(null);
  const [tab, setTab] = useState<Tab>('friends');
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(false);
  const [addOpen, setAddOpen] = useState(false);

  useEffect(() => {
    if (!userId) return;
    let live = true;
    setLoading(true);
    (async () => {
      try {
        const lists = await loadFriendLists(userId);
        if (!live) return;
        setFriends(lists.friends);
        setBlocked(lists.blocked);
      } catch (e) {
        console.error('Failed to load friends:', e);
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [userId]);

  const needle = search.toLowerCase();
  const shownFriends = friends.filter(
    (f) => !needle || f.username.toLowerCase().includes(needle) || (f.userId || f.id).toLowerCase().includes(needle),
  );
  const shownBlocked = blocked.filter((b) => !needle || b.username.toLowerCase().includes(needle) || b.id.toLowerCase().includes(needle));

  const unfriend = async (friend: FriendItem) => {
    try {
      await endFriendship(userId, friend);
      setFriends((list) => list.filter((f) => f.id !== friend.id));
      setSelectedFriend((s) => (s?.id === friend.id ? null : s));
    } catch (e) {
      console.error('Unfriend failed:', e);
      window.alert('操作失败，请重试');
    }
  };

  const block = async (friend: FriendItem) => {
    try {
      await blockFriend(userId, friend);
      setFriends((list) => list.filter((f) => f.id !== friend.id));
      setBlocked((list) => [...list, { id: friend.userId, username: friend.username, avatar: friend.avatar, isOnline: false }]);
      setSelectedFriend((s) => (s?.id === friend.id ? null : s));
    } catch {
      window.alert('操作失败，请重试');
    }
  };

  const unblock = async (user: BlockedItem) => {
    try {
      await unblockUser(userId, user);
      setBlocked((list) => list.filter((b) => b.id !== user.id));
      setSelectedBlocked((s) => (s?.id === user.id ? null : s));
    } catch {
      window.alert('操作失败，请重试');
    }
  };

  return (
    <div className="settings-section friends-section">
      <FriendsHead friendCount={friends.length} blockedCount={blocked.length} tab={tab} onAdd={() => setAddOpen(true)} onTab={(next) => {
        setTab(next);
        if (next === 'friends') setSelectedBlocked(null);
        else setSelectedFriend(null);
      }} />
      <label className="search-field">
        <Search size={14} />
        <input className="settings-input" placeholder="搜索好友..." value={search} onChange={(e) => setSearch(e.target.value)} />
      </label>
      <div className="friends-body">
        <div className="friends-list" data-testid="friends-list">
          {loading ? (
            <div className="settings-spinner" data-testid="friends-loading" />
          ) : tab === 'friends' ? (
            <FriendRows friends={shownFriends} searching={search !== ''} selected={selectedFriend} onSelect={(f) => {
              setSelectedFriend(f);
              setSelectedBlocked(null);
            }} />
          ) : (
            <BlockedRows users={shownBlocked} searching={search !== ''} selected={selectedBlocked} onSelect={(b) => {
              setSelectedBlocked(b);
              setSelectedFriend(null);
            }} />
          )}
        </div>
        <div className="friends-detail">
          {tab === 'friends' && selectedFriend ? (
            <FriendCard key={selectedFriend.id} friend={selectedFriend} onUnfriend={() => unfriend(selectedFriend)} onBlock={() => block(selectedFriend)} />
          ) : tab === 'blocked' && selectedBlocked ? (
            <BlockedUserCard key={selectedBlocked.id} user={selectedBlocked} onUnblock={() => unblock(selectedBlocked)} />
          ) : (
            <div className="friends-empty">
              <User size={40} />
              <span>{tab === 'friends' ? '选择一个好友查看详细资料' : '选择一个用户查看详情'}</span>
            </div>
          )}
        </div>
      </div>
      <AddFriendDialog isOpen={addOpen} onClose={() => setAddOpen(false)} />
    </div>
  );
}
