import { useEffect, useState } from 'react';
import { Circle, CircleCheckBig, Monitor, Search } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { BusyButton, Modal, toast, Z_ORDER } from '../ui';
import { absoluteUrl } from '../../core/absoluteUrl';
import { apiClient } from '../services';
import { toDeviceGroups, toFriendRows, type DeviceGroup, type FriendRow } from './memberSources';
import './addMembersDialog.css';

export interface AddChannelMembersDialogProps {
  isOpen: boolean;
  onClose: () => void;
  channelId: string;
  channelName: string;
  onSuccess?: () => void;
}

function RowAvatar({ name, avatar }: { name: string; avatar?: string }) {
  if (avatar) return <img className="pick-avatar" src={absoluteUrl(avatar)} alt="" />;
  return <span className="pick-avatar pick-avatar-letter">{name ? name[0].toUpperCase() : '?'}</span>;
}

function PickRow(props: { name: string; avatar?: string; member: boolean; selected: boolean; onToggle: () => void }) {
  const { name, avatar, member, selected, onToggle } = props;
  const classes = ['pick-row', member && 'member', selected && 'selected'].filter(Boolean).join(' ');
  return (
    <div className={classes} data-testid="pick-row" onClick={() => !member && onToggle()}>
      <RowAvatar name={name} avatar={avatar} />
      <span className="pick-name">{name}</span>
      <span className="pick-mark" data-state={member ? 'member' : selected ? 'selected' : 'free'}>
        {member ? <span className="pick-member-dot" /> : selected ? <CircleCheckBig size={18} /> : <Circle size={18} />}
      </span>
    </div>
  );
}

const toggle = (list: string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]);

export function AddChannelMembersDialog({ isOpen, onClose, channelId, channelName, onSuccess }: AddChannelMembersDialogProps) {
  const userId = useAppStore((s) => s.serverUser?.id ?? null);
  const [friends, setFriends] = useState<FriendRow[]>([]);
  const [devices, setDevices] = useState<DeviceGroup[]>([]);
  const [selectedUsers, setSelectedUsers] = useState<string[]>([]);
  const [memberUsers, setMemberUsers] = useState<Set<string>>(new Set());
  const [selectedBots, setSelectedBots] = useState<string[]>([]);
  const [memberBots, setMemberBots] = useState<Set<string>>(new Set());
  const [friendFilter, setFriendFilter] = useState('');
  const [botFilter, setBotFilter] = useState('');
  const [loading, setLoading] = useState(false);
  const [tab, setTab] = useState<'friends' | 'bots'>('friends');

  useEffect(() => {
    if (!isOpen || !userId) return;
    let live = true;
    const load = async () => {
      setLoading(true);
      let friendIds: string[] = [];
      let botIds: string[] = [];
      try {
        const rows = toFriendRows(await apiClient.getFriends(userId));
        if (live) setFriends(rows);
        friendIds = rows.map((r) => r.userId);
      } catch (error) {
        console.error('Failed to load friends:', error);
      }
      try {
        const answer = await apiClient.getBots(userId);
        const groups = toDeviceGroups(answer, useAppStore.getState().deviceInfo?.machineHash ?? '');
        if (live) setDevices(groups);
        botIds = groups.flatMap((g) => g.bots.map((b) => b.bot_id));
      } catch (error) {
        console.error('Failed to load bots:', error);
      }
      try {
        const answer = await apiClient.checkChannelMembers(channelId, { user_ids: friendIds, bot_ids: botIds });
        const checked = new Set((answer?.checked ?? []).map(String));
        if (live) {
          setMemberUsers(new Set(friendIds.filter((id) => checked.has(id))));
          setMemberBots(new Set(botIds.filter((id) => checked.has(id))));
          setSelectedUsers([]);
          setSelectedBots([]);
        }
      } catch (error) {
        console.error('Failed to check channel members:', error);
      }
      if (live) setLoading(false);
    };
    void load();
    return () => {
      live = false;
    };
  }, [isOpen, channelId, userId]);

  const newUsers = selectedUsers.filter((id) => !memberUsers.has(id));
  const newBots = selectedBots.filter((id) => !memberBots.has(id));
  const count = newUsers.length + newBots.length;

  const confirm = async () => {
    if (newUsers.length === 0 && newBots.length === 0) return onClose();
    try {
      await apiClient.addChannelMembers(channelId, { user_ids: newUsers, bot_ids: newBots, role_ids: [] });
      setMemberUsers((set) => new Set([...set, ...newUsers]));
      setMemberBots((set) => new Set([...set, ...newBots]));
      onSuccess?.();
      onClose();
    } catch (error) {
      console.error('Failed to add channel members:', error);
      const message = error instanceof Error ? error.message : '';
      toast('添加失败：' + (message || '请重试'), 'error');
    }
  };

  const friendNeedle = friendFilter.toLowerCase();
  const shownFriends = friends
    .filter((f) => f.username.toLowerCase().includes(friendNeedle))
    .sort((a, b) => {
      const am = memberUsers.has(a.userId) ? 0 : 1;
      const bm = memberUsers.has(b.userId) ? 0 : 1;
      return am - bm || a.username.localeCompare(b.username);
    });
  const botNeedle = botFilter.toLowerCase();
  const shownDevices = devices
    .map((d) => ({ ...d, bots: d.bots.filter((b) => (b.name ?? '').toLowerCase().includes(botNeedle)) }))
    .filter((d) => d.bots.length > 0);

  const footer = !loading && (
    <>
      <span className="ui-muted ui-grow">{count > 0 ? `已选 ${count} 位` : '未选择'}</span>
      <button type="button" className="ui-button" onClick={onClose}>
        取消
      </button>
      <BusyButton className="ui-button ui-button-primary" disabled={count === 0} onPress={confirm}>
        确定
      </BusyButton>
    </>
  );
  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      width={480}
      layer={Z_ORDER.dialog}
      testId="add-members"
      label="添加成员"
      title={
        <span className="ui-modal-heading">
          <span>添加成员</span>
          <span className="ui-modal-subtitle">#{channelName}</span>
        </span>
      }
      footer={footer || undefined}
>
      {loading ? (
        <div className="add-members-loading">加载中...</div>
      ) : (
        <>
          <div className="add-members-tabs">
            <button type="button" className={tab === 'friends' ? 'active' : ''} onClick={() => setTab('friends')}>
              我的好友
            </button>
            <button type="button" className={tab === 'bots' ? 'active' : ''} onClick={() => setTab('bots')}>
              我的机器人
            </button>
          </div>
          {tab === 'friends' ? (
            <>
              <label className="add-members-search">
                <Search size={14} />
                <input placeholder="搜索好友..." value={friendFilter} onChange={(e) => setFriendFilter(e.target.value)} />
              </label>
              <div className="add-members-list friends">
                {shownFriends.length === 0 ? (
                  <div className="add-members-empty">{friendFilter ? '未找到匹配的好友' : '暂无好友'}</div>
                ) : (
                  shownFriends.map((f) => (
                    <PickRow
                      key={f.userId}
                      name={f.username}
                      avatar={f.avatar}
                      member={memberUsers.has(f.userId)}
                      selected={selectedUsers.includes(f.userId)}
                      onToggle={() => setSelectedUsers((list) => toggle(list, f.userId))}
                    />
                  ))
                )}
              </div>
            </>
          ) : (
            <>
              <label className="add-members-search">
                <Search size={14} />
                <input placeholder="搜索机器人..." value={botFilter} onChange={(e) => setBotFilter(e.target.value)} />
              </label>
              <div className="add-members-list bots">
                {devices.length === 0 ? (
                  <div className="add-members-empty">{botFilter ? '未找到匹配的机器人' : '暂无机器人'}</div>
                ) : (
                  shownDevices.map((d) => (
                    <div key={d.deviceId} className="device-group" data-testid="device-group">
                      <div className="device-header">
                        <Monitor size={14} />
                        <span className="device-name">{d.deviceName}</span>
                        {d.isLocal && <span className="device-local">本机</span>}
                        {d.machineStatus === 'online' ? (
                          <span className="device-online">● 在线</span>
                        ) : (
                          <span className="device-offline">○ 离线</span>
                        )}
                      </div>
                      {d.bots.map((b) => (
                        <PickRow
                          key={b.bot_id}
                          name={b.name}
                          avatar={b.avatar}
                          member={memberBots.has(b.bot_id)}
                          selected={selectedBots.includes(b.bot_id)}
                          onToggle={() => setSelectedBots((list) => toggle(list, b.bot_id))}
                        />
                      ))}
                    </div>
                  ))
                )}
              </div>
            </>
          )}
        </>
      )}
    </Modal>
  );
}
