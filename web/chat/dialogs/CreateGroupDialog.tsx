// Starts a group chat with chosen friends and own bots; the new group opens at once.
import { useEffect, useState } from 'react';
import { Circle, CircleCheckBig, Monitor, Search, TriangleAlert, UsersRound } from 'lucide-react';
import { useAppStore, type Conversation } from '../../core/store';
import { apiClient } from '../../core/api';
import { imageUrl } from '../sidebar/sidebarModel';
import { BusyButton, Modal, Z_ORDER } from '../ui';
import { useBusy } from '../../core/busy';
import { loadDeviceGroups, loadFriendRows, type DeviceGroup, type FriendRow } from './memberSources';
import './dialogs.css';

export interface CreateGroupDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

export const GROUP_NAME_LIMIT = 30;

/** "群聊（a、b、c）", with " 等" after the third of more names. */
export function defaultGroupName(names: string[]): string {
  return `群聊（${names.slice(0, 3).join('、')}${names.length > 3 ? ' 等' : ''}）`;
}

function toggle(list: string[], id: string): string[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

function RowAvatar({ name, avatar }: { name: string; avatar?: string }) {
  return (
    <div className="dlg-avatar" style={{ width: 36, height: 36 }}>
      {avatar ? <img src={imageUrl(avatar)} alt="" /> : name.charAt(0).toUpperCase() || '?'}
    </div>
  );
}

export function CreateGroupDialog({ isOpen, onClose }: CreateGroupDialogProps) {
  const userId = useAppStore((s) => s.serverUser?.id);
  const [name, setName] = useState('');
  const [selectedFriends, setSelectedFriends] = useState<string[]>([]);
  const [selectedBots, setSelectedBots] = useState<string[]>([]);
  const [friends, setFriends] = useState<FriendRow[]>([]);
  const [devices, setDevices] = useState<DeviceGroup[]>([]);
  const [friendFilter, setFriendFilter] = useState('');
  const [botFilter, setBotFilter] = useState('');
  const [tab, setTab] = useState<'friends' | 'bots'>('friends');
  const [loading, setLoading] = useState(false);
  const creating = useBusy();
  const [error, setError] = useState('');

  useEffect(() => {
    if (!isOpen || !userId) return;
    let alive = true;
    void (async () => {
      setLoading(true);
      try {
        const rows = await loadFriendRows(userId);
        if (alive) setFriends(rows);
      } catch (e) {
        console.error('Failed to load friends for group:', e);
      }
      try {
        const hash = useAppStore.getState().deviceInfo?.machineHash ?? '';
        const groups = await loadDeviceGroups(userId, hash);
        if (alive) setDevices(groups);
      } catch (e) {
        console.error('Failed to load bots for group:', e);
      }
      if (alive) setLoading(false);
    })();
    return () => {
      alive = false;
    };
  }, [isOpen, userId]);

  const closeAndReset = () => {
    setName('');
    setSelectedFriends([]);
    setSelectedBots([]);
    setFriendFilter('');
    setBotFilter('');
    setError('');
    onClose();
  };

  const n = selectedFriends.length + selectedBots.length;

  const create = async () => {
    const user = useAppStore.getState().serverUser;
    if (n === 0 || !user) return;
    setError('');
    try {
      const participants = [...selectedFriends, ...selectedBots];
      const answer = await apiClient.createGroup(user.id, participants, name === '' ? undefined : name);
      const record = answer as { id?: string; data?: { id?: string } } | undefined;
      const id = (record?.id ?? record?.data?.id) as string;
      const names = [
        ...friends.filter((f) => selectedFriends.includes(f.userId)).map((f) => f.username),
        ...devices.flatMap((d) => d.bots).filter((b) => selectedBots.includes(b.bot_id)).map((b) => b.name),
      ];
      const group: Conversation = {
        id,
        friendId: id,
        friendName: name !== '' ? name : defaultGroupName(names),
        lastMessageAt: Date.now(),
        unreadCount: 0,
        member_count: participants.length + 1,
        creator_id: user.id,
      };
      const store = useAppStore.getState();
      store.setGroupChannels([group, ...store.groupChannels]);
      store.setCurrentChannel(id);
      store.setDmMode(true);
      closeAndReset();
    } catch (e) {
      setError((e instanceof Error && e.message) || '创建群聊失败，请重试');
    }
  };

  const friendNeedle = friendFilter.toLowerCase();
  const shownFriends = friends
    .filter((f) => (f.username ?? '').toLowerCase().includes(friendNeedle))
    .sort((a, b) => (a.username ?? '').localeCompare(b.username ?? ''));
  const botNeedle = botFilter.toLowerCase();
  const shownDevices = devices
    .map((d) => ({ ...d, bots: d.bots.filter((b) => (b.name ?? '').toLowerCase().includes(botNeedle)) }))
    .filter((d) => d.bots.length > 0);

  const mark = (selected: boolean) =>
    selected ? <CircleCheckBig size={18} className="dlg-check" /> : <Circle size={18} className="dlg-uncheck" />;

  const footer = (
    <>
      <span className="ui-muted ui-grow">{n > 0 ? `已选 ${n} 位` : '未选择'}</span>
      <button type="button" className="ui-button" disabled={creating.busy} onClick={closeAndReset}>
        取消
      </button>
      <BusyButton className="ui-button ui-button-primary" busy={creating} busyText="创建中..." disabled={n === 0} onPress={create}>
        创建
      </BusyButton>
    </>
  );
  return (
    <Modal
      isOpen={isOpen}
      onClose={closeAndReset}
      width={480}
      layer={Z_ORDER.groupCreateDialog}
      dismissible={!creating.busy}
      testId="create-group"
      label="发起群聊"
      title={
        <>
          <UsersRound size={18} />
          <span className="ui-modal-heading">
            <span>发起群聊</span>
            <span className="ui-modal-subtitle">选择好友和机器人，上限100人</span>
          </span>
        </>
      }
      footer={footer}
>
      <input
        className="ui-input"
        placeholder="群聊名称（可选）"
        value={name}
        onChange={(e) => setName(e.target.value.slice(0, GROUP_NAME_LIMIT))}
      />
      {loading ? (
        <div className="dlg-muted dlg-center">加载中...</div>
      ) : (
        <>
          <div className="dlg-tabs">
            <button type="button" className={tab === 'friends' ? 'dlg-tab dlg-tab-on' : 'dlg-tab'} onClick={() => setTab('friends')}>
              我的好友
            </button>
            <button type="button" className={tab === 'bots' ? 'dlg-tab dlg-tab-on' : 'dlg-tab'} onClick={() => setTab('bots')}>
              我的机器人
            </button>
          </div>
          <div className="dlg-list">
            {tab === 'friends' ? (
              <>
                <div className="dlg-search">
                  <Search size={14} />
                  <input
                    className="ui-input"
                    placeholder="搜索好友..."
                    value={friendFilter}
                    onChange={(e) => setFriendFilter(e.target.value)}
                  />
                </div>
                <div className="dlg-list dlg-h280">
                  {shownFriends.length === 0 && (
                    <div className="dlg-muted dlg-center">{friendFilter ? '未找到匹配的好友' : '暂无好友'}</div>
                  )}
                  {shownFriends.map((f) => {
                    const selected = selectedFriends.includes(f.userId);
                    return (
                      <div
                        key={f.userId}
                        role="button"
                        className={selected ? 'dlg-pick dlg-pick-on' : 'dlg-pick'}
                        data-testid={`friend-${f.userId}`}
                        onClick={() => setSelectedFriends((list) => toggle(list, f.userId))}
                      >
                        <RowAvatar name={f.username ?? ''} avatar={f.avatar} />
                        <span className="dlg-name">{f.username}</span>
                        {mark(selected)}
                      </div>
                    );
                  })}
                </div>
              </>
            ) : (
              <>
                <div className="dlg-search">
                  <Search size={14} />
                  <input
                    className="ui-input"
                    placeholder="搜索机器人..."
                    value={botFilter}
                    onChange={(e) => setBotFilter(e.target.value)}
                  />
                </div>
                <div className="dlg-list dlg-h280">
                  {devices.length === 0 && (
                    <div className="dlg-muted dlg-center">{botFilter ? '未找到匹配的机器人' : '暂无机器人'}</div>
                  )}
                  {shownDevices.map((d) => (
                    <div key={d.deviceId} className="dlg-device">
                      <div className="dlg-device-header">
                        <Monitor size={14} />
                        <span>{d.deviceName}</span>
                        {d.isLocal && <span className="dlg-tag">本机</span>}
                        {d.machineStatus === 'online' ? (
                          <span className="dlg-online">● 在线</span>
                        ) : (
                          <span className="dlg-offline">○ 离线</span>
                        )}
                      </div>
                      {d.bots.map((b) => {
                        const selected = selectedBots.includes(b.bot_id);
                        return (
                          <div
                            key={b.bot_id}
                            role="button"
                            className={selected ? 'dlg-pick dlg-pick-on' : 'dlg-pick'}
                            data-testid={`bot-${b.bot_id}`}
                            onClick={() => setSelectedBots((list) => toggle(list, b.bot_id))}
                          >
                            <RowAvatar name={b.name ?? ''} avatar={b.avatar} />
                            <span className="dlg-name">{b.name}</span>
                            {mark(selected)}
                          </div>
                        );
                      })}
                    </div>
                  ))}
                </div>
              </>
            )}
          </div>
        </>
      )}
      {error && (
        <div className="ui-error">
          <TriangleAlert size={14} />
          {error}
        </div>
      )}
    </Modal>
  );
}
